#pragma once
// Makes sure the audio-server host that the driver installation put in place runs for this user,
// so that "Orvella Mic" is there: through the user's service manager where one runs (the unit
// enabled and started, so that it also runs after the next login; reloaded after an update),
// otherwise as a child of this program, started again when it ends and ended when the program
// ends. A host that already serves the session (one the user runs by hand) is left running and
// only reloaded after an installation. It ends only what it started: a host of the service
// manager runs on with the session.
//
// Threads: ensureRunning() from any thread (the installation's queues), one call at a time
// (`callMutex_`); it blocks while the service manager answers or the child starts. stop() from any
// thread, at once: it ends a child that is still starting. `childMutex_` guards the child and the
// stopped flag, never held while waiting. The child's lines reach `report` on its monitor thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/audioserver/AudioHostInstallation.h"
#include "platform/audioserver/UserServiceManager.h"

namespace orvella {
class SupervisedProcess;
}

namespace orvella::audioserver {

class AudioHostService {
 public:
  static constexpr const char* kReadyLine = "orvella-audio-host: running";

  // Why the host should run now.
  enum class Occasion { launch, installed, updated };

  struct Options {
    AudioHostInstallation installation = AudioHostInstallation::system();
    std::shared_ptr<UserServiceManager> serviceManager;  // none: systemd's user manager
    // Some host already serves the session ("Orvella Mic" is published); none: never.
    std::function<bool()> published;
    // Reloads the hosts that run outside this service; none: SIGHUP to the user's
    // orvella-audio-host processes.
    std::function<void()> reloadOtherHosts;
    // What it does, and the child's own lines.
    std::function<void(const std::string&)> report;
    std::chrono::milliseconds startTimeout{10000};
    double firstRestartDelay = 0.2;  // the child's, in seconds
    double maxRestartDelay = 10;
  };

  explicit AudioHostService(Options options);
  // Ends the child it started, as stop() does.
  ~AudioHostService();
  AudioHostService(const AudioHostService&) = delete;
  AudioHostService& operator=(const AudioHostService&) = delete;

  // None when the host runs (or was asked to reload after an installation); else why it cannot.
  std::optional<std::string> ensureRunning(Occasion occasion);
  // Ends the child it started, for good.
  void stop();
  // The child host's process id, while one runs.
  std::optional<pid_t> childProcessID() const;

  // The program's service (set at start-up when the program runs on a PipeWire session); none
  // elsewhere, tests included.
  static std::shared_ptr<AudioHostService> shared();
  static void setShared(std::shared_ptr<AudioHostService> service);

 private:
  std::optional<std::string> runAsChild(Occasion occasion);
  void report(const std::string& line) const;

  std::shared_ptr<SupervisedProcess> child() const;

  Options options_;
  std::mutex callMutex_;
  mutable std::mutex childMutex_;
  std::shared_ptr<SupervisedProcess> child_;
  bool stopped_ = false;
};

}  // namespace orvella::audioserver
