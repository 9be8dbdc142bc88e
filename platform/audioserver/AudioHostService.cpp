/*
 * Keeps the installed audio host running for the user, choosing between the user's service
 * manager, a host that already serves the session, and a child process of this program.
 * ensureRunning() runs one call at a time under callMutex_. It asks the manager first unless a
 * child already runs, then falls back to runAsChild(), which builds one SupervisedProcess and
 * keeps it in child_. childMutex_ guards child_ and stopped_: stop() clears both under it and ends
 * the process outside it, and each start path checks stopped_, so nothing starts after stop(). One
 * instance can be shared program-wide through shared() and setShared().
 */
#include "platform/audioserver/AudioHostService.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/audioserver/AudioServerService.h"
#include "platform/process/SupervisedProcess.h"

namespace orvella::audioserver {
namespace {

// Function-local statics, built on first use, so shared() and setShared() work even when called
// during other static initialization.
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<AudioHostService>& sharedService() {
  static std::shared_ptr<AudioHostService> s;
  return s;
}

}  // namespace

std::shared_ptr<AudioHostService> AudioHostService::shared() {
  std::lock_guard lock(sharedMutex());
  return sharedService();
}

void AudioHostService::setShared(std::shared_ptr<AudioHostService> service) {
  std::lock_guard lock(sharedMutex());
  sharedService() = std::move(service);
}

// Fills in the defaults the header describes, so later code calls serviceManager, published and
// reloadOtherHosts without null checks; only report may stay empty, which report() checks.
AudioHostService::AudioHostService(Options options) : options_(std::move(options)) {
  if (!options_.serviceManager) options_.serviceManager = UserServiceManager::systemd();
  if (!options_.published) options_.published = [] { return false; };
  if (!options_.reloadOtherHosts) options_.reloadOtherHosts = [] { AudioServerService::reloadDrivers(); };
}

AudioHostService::~AudioHostService() { stop(); }

void AudioHostService::report(const std::string& line) const {
  if (options_.report) options_.report(line);
}

std::shared_ptr<SupervisedProcess> AudioHostService::child() const {
  std::lock_guard lock(childMutex_);
  return child_;
}

std::optional<pid_t> AudioHostService::childProcessID() const {
  const auto c = child();
  return c ? c->processID() : std::nullopt;
}

// Takes the child under childMutex_ but ends it outside the lock, so childProcessID() and a
// concurrent start are not blocked while the process ends; a second call finds no child and does
// nothing more.
void AudioHostService::stop() {
  std::shared_ptr<SupervisedProcess> c;
  {
    std::lock_guard lock(childMutex_);
    stopped_ = true;
    c = std::move(child_);
  }
  if (c) {
    report("ending the audio host it started");
    c->stop();
  }
}

std::optional<std::string> AudioHostService::ensureRunning(Occasion occasion) {
  std::lock_guard call(callMutex_);
  {
    std::lock_guard lock(childMutex_);
    if (stopped_) return "the program is ending";
  }
  const auto host = options_.installation.hostExecutable();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host, ec)) {
    return "no audio host installed at " + host.string() + " (install the driver again)";
  }
  // installed and updated are treated alike: both mean after an installation.
  const bool afterInstall = occasion != Occasion::launch;
  const std::string unit = AudioHostInstallation::kUnitName;
  auto& manager = *options_.serviceManager;
  auto running = child();
  // With a child of its own already running, the manager is not asked again; runAsChild() reloads
  // that child instead.
  if (!running && manager.available()) {
    // The unit file may be new or changed (also by an installation while the manager ran).
    auto rereadUnits = [&] {
      if (auto error = manager.reloadUnitFiles()) report("the user's service manager did not reread its units: " + *error);
    };
    // After an installation the unit file is reread before is-active, so both the check and a
    // reload see the new file; at launch it is reread only when the unit is about to be enabled,
    // so a launch that finds it active or published costs a single is-active request.
    if (afterInstall) rereadUnits();
    if (manager.isActive(unit)) {
      if (!afterInstall) return std::nullopt;
      report("reloading " + unit);
      return manager.reload(unit);
    }
    if (options_.published()) {
      if (afterInstall) options_.reloadOtherHosts();
      return std::nullopt;
    }
    if (!afterInstall) rereadUnits();
    // On refusal the reason is reported and control falls through to runAsChild(), so a missing or
    // broken unit still gets the host running.
    const auto refused = manager.enableAndStart(unit);
    if (!refused) {
      report("the user's service manager runs " + unit);
      return std::nullopt;
    }
    report("the user's service manager did not start " + unit + " (" + *refused + "); Orvella runs the audio host");
  }
  return runAsChild(occasion);
}

std::optional<std::string> AudioHostService::runAsChild(Occasion occasion) {
  const bool afterInstall = occasion != Occasion::launch;
  auto running = child();
  // A child with a process id is running: after an installation SIGHUP asks it to reload its
  // drivers, the same signal the unit's ExecReload sends.
  if (running && running->processID()) {
    if (afterInstall) running->signal(SIGHUP);
    return std::nullopt;
  }
  // Only checked without a child of its own: a published host is then someone else's and is left
  // running.
  if (!running && options_.published()) {
    if (afterInstall) options_.reloadOtherHosts();
    return std::nullopt;
  }
  // A child without a process id is started again below on the same SupervisedProcess object
  // rather than replaced.
  if (!running) {
    SupervisedProcess::Options o;
    o.argv = {options_.installation.hostExecutable().string()};
    for (const auto& argument : options_.installation.hostArguments()) o.argv.push_back(argument);
    o.readyLine = kReadyLine;
    o.report = options_.report;
    o.firstRestartDelay = options_.firstRestartDelay;
    o.maxRestartDelay = options_.maxRestartDelay;
    running = std::make_shared<SupervisedProcess>(std::move(o));
    std::lock_guard lock(childMutex_);
    // stop() may have run since ensureRunning() checked; the process object built here is then
    // dropped unstarted.
    if (stopped_) return "the program is ending";
    child_ = running;
  }
  if (auto why = running->start(options_.startTimeout)) return "the audio host cannot start: " + *why;
  if (const auto pid = running->processID()) report("running the audio host as Orvella's child, pid " + std::to_string(*pid));
  return std::nullopt;
}

}  // namespace orvella::audioserver
