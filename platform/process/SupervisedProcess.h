#pragma once
// One program kept running as a child of this process: started with an argument vector, started
// again when it ends (soon at first, then backing off while it keeps ending soon after each start),
// and ended with this process: by stop() or the object's end, and by the kernel (SIGTERM) should
// this process die first. It runs in a process group of its own, so that a terminal's Ctrl-C
// reaches only this process, which then ends it in order.
//
// Every line the program writes to its standard output or error goes to `report`; the line
// `readyLine` says it is ready. start() waits for that line or for the program's end, and then says
// why it ended: its last line, or how it ended.
//
// Threads: any, but not from inside `report`. A monitor thread starts the program (the kernel's
// parent-death signal follows the thread that started it, so every start is made there), reads its
// lines, reaps it and starts it again. `mutex_` guards the state below it; `report` is called from
// the monitor thread with no lock held.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvella {

class SupervisedProcess {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::vector<std::string> argv;  // argv[0]: the program's absolute path
    std::string readyLine;          // empty: ready as soon as it runs
    std::function<void(const std::string&)> report;
    double firstRestartDelay = 0.2;  // seconds
    double maxRestartDelay = 10;
    double stableAfter = 10;  // a program that ran this long is started again without delay
  };

  explicit SupervisedProcess(Options options);
  // Ends the program, as stop() does.
  ~SupervisedProcess();
  SupervisedProcess(const SupervisedProcess&) = delete;
  SupervisedProcess& operator=(const SupervisedProcess&) = delete;

  // Runs the program from now on and waits up to `timeout` for it to be ready. None when it is
  // ready, or still starting when the time is up (it goes on); otherwise why it is not (it is
  // started again later). Returns at once while it runs.
  std::optional<std::string> start(std::chrono::milliseconds timeout);
  // Ends the program (SIGTERM, SIGKILL two seconds later) and stops starting it.
  void stop();
  // The running program's process id.
  std::optional<pid_t> processID() const;
  // Sends a signal to the running program; false when none runs.
  bool signal(int number);

 private:
  void monitor();
  // Monitor thread, lock held.
  void spawnLocked(Clock::time_point now);
  void endedLocked(int status, Clock::time_point now);
  void readLinesLocked(std::vector<std::string>& out);
  void closeOutputLocked();
  void wake();

  const Options options_;
  std::vector<std::string> argv_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool quitting_ = false;
  pid_t pid_ = 0;
  int output_ = -1;  // the program's standard output and error
  std::string partialLine_;
  std::string lastLine_;
  bool ready_ = false;
  std::uint64_t starts_ = 0;                 // programs started so far
  std::optional<std::string> endedBeforeReady_;  // why the latest start failed
  std::uint64_t failedStart_ = 0;            // which start that was
  Clock::time_point startedAt_{};
  std::optional<Clock::time_point> restartAt_;
  double nextDelay_ = 0;

  int wakeFDs_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace orvella
