#pragma once
// Keeps the installed system extensions' processes running: starts each one in a session of its
// own (so it outlives the program that started it, as the system's extensions do), starts it again
// when it ends (soon at first, then backing off while it keeps failing), and adopts an instance
// that an earlier host left running instead of starting a second one.
//
// Each extension's standard output and error are appended to "<state>/<identifier>.log"; its
// process id is kept in "<state>/<identifier>.pid".
//
// Threads: any. `mutex_` guards the table of processes; a monitor thread sleeps until one of them
// ends (a process descriptor of each, pidfd) or a restart is due, and never holds the lock while
// it waits. Where the kernel gives no process descriptor it checks every `checkInterval`.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace orvella {

class ExtensionProcessSupervisor {
 public:
  struct Options {
    std::chrono::milliseconds checkInterval{200};
    double firstRestartDelay = 0.2;  // seconds
    double maxRestartDelay = 10;
    double stableAfter = 10;         // a process that ran this long restarts without delay again
  };

  ExtensionProcessSupervisor(std::filesystem::path stateFolder, Options options);
  // Stops watching; the processes keep running.
  ~ExtensionProcessSupervisor();
  ExtensionProcessSupervisor(const ExtensionProcessSupervisor&) = delete;
  ExtensionProcessSupervisor& operator=(const ExtensionProcessSupervisor&) = delete;

  // Runs `executable` for `identifier` from now on, unless an instance of it already runs.
  void keepRunning(const std::string& identifier, const std::filesystem::path& executable);
  // Ends the running instance, if any (also one an earlier host left running `executable`), and
  // stops watching it until keepRunning() is called again.
  void stop(const std::string& identifier, const std::filesystem::path& executable);
  std::optional<pid_t> processID(const std::string& identifier) const;
  // Ends every process it runs and stops watching them (tests, and the host going away for good).
  void terminateAll();

 private:
  struct Process {
    std::filesystem::path executable;
    pid_t pid = 0;
    int pidfd = -1;  // readable once the process ended; -1 when none
    bool ownChild = false;
    std::chrono::steady_clock::time_point startedAt{};
    std::optional<std::chrono::steady_clock::time_point> restartAt;
    double nextDelay = 0;
  };

  void monitor();
  // Starts the process; false when it cannot be started (tried again later).
  bool spawnLocked(const std::string& identifier, Process& p);
  bool isAliveLocked(Process& p);
  // The process descriptor of p's process, opened once it is known (closed when it ended).
  static void watchLocked(Process& p);
  static void unwatch(Process& p);
  void wakeMonitor();
  static void terminate(pid_t pid, bool ownChild);
  static bool runsExecutable(pid_t pid, const std::filesystem::path& executable);

  const std::filesystem::path stateFolder_;
  const Options options_;
  mutable std::mutex mutex_;
  int wakeFd_ = -1;  // an eventfd the monitor's wait also watches
  bool stopping_ = false;
  std::map<std::string, Process> processes_;
  std::thread thread_;
};

}  // namespace orvella
