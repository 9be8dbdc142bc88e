#include "platform/sysext/ExtensionProcessSupervisor.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvella {

namespace {
using Clock = std::chrono::steady_clock;
}

ExtensionProcessSupervisor::ExtensionProcessSupervisor(std::filesystem::path stateFolder, Options options)
    : stateFolder_(std::move(stateFolder)), options_(options), thread_([this] { monitor(); }) {}

ExtensionProcessSupervisor::~ExtensionProcessSupervisor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool ExtensionProcessSupervisor::runsExecutable(pid_t pid, const std::filesystem::path& executable) {
  std::error_code ec;
  std::string target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec) return false;
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
    target.resize(target.size() - deleted.size());
  }
  auto canonical = std::filesystem::weakly_canonical(executable, ec);
  return target == (ec ? executable.string() : canonical.string());
}

bool ExtensionProcessSupervisor::spawnLocked(const std::string& identifier, Process& p) {
  const std::string log = (stateFolder_ / (identifier + ".log")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = p.executable.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return false;
  p.pid = pid;
  p.ownChild = true;
  p.startedAt = Clock::now();
  p.restartAt.reset();
  std::ofstream(stateFolder_ / (identifier + ".pid"), std::ios::trunc) << pid << "\n";
  return true;
}

bool ExtensionProcessSupervisor::isAliveLocked(Process& p) {
  if (p.pid <= 0) return false;
  if (p.ownChild) {
    int status = 0;
    const pid_t r = ::waitpid(p.pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == p.pid || (r < 0 && errno == ECHILD)) {
      p.pid = 0;
      return false;
    }
    return true;
  }
  if (::kill(p.pid, 0) == 0 && runsExecutable(p.pid, p.executable)) return true;
  p.pid = 0;
  return false;
}

void ExtensionProcessSupervisor::terminate(pid_t pid, bool ownChild) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (ownChild ? ::waitpid(pid, nullptr, WNOHANG) == pid : ::kill(pid, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  if (ownChild) ::waitpid(pid, nullptr, 0);
}

void ExtensionProcessSupervisor::keepRunning(const std::string& identifier, const std::filesystem::path& executable) {
  std::lock_guard lock(mutex_);
  Process& p = processes_[identifier];
  p.executable = executable;
  if (isAliveLocked(p)) return;
  // An instance left by an earlier host is adopted, not doubled.
  pid_t recorded = 0;
  std::ifstream(stateFolder_ / (identifier + ".pid")) >> recorded;
  if (recorded > 0 && ::kill(recorded, 0) == 0 && runsExecutable(recorded, executable)) {
    p.pid = recorded;
    p.ownChild = false;
    p.startedAt = Clock::now();
    return;
  }
  p.nextDelay = options_.firstRestartDelay;
  if (!spawnLocked(identifier, p)) p.restartAt = Clock::now();
}

void ExtensionProcessSupervisor::stop(const std::string& identifier, const std::filesystem::path& executable) {
  pid_t old = 0;
  bool ownChild = false;
  {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(identifier);
    if (it != processes_.end()) {
      old = it->second.pid;
      ownChild = it->second.ownChild;
      processes_.erase(it);
    }
    if (old <= 0) {
      pid_t recorded = 0;
      std::ifstream(stateFolder_ / (identifier + ".pid")) >> recorded;
      if (recorded > 0 && ::kill(recorded, 0) == 0 && runsExecutable(recorded, executable)) old = recorded;
    }
  }
  terminate(old, ownChild);
  std::error_code ec;
  std::filesystem::remove(stateFolder_ / (identifier + ".pid"), ec);
}

std::optional<pid_t> ExtensionProcessSupervisor::processID(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(identifier);
  if (it == processes_.end() || it->second.pid <= 0) return std::nullopt;
  return it->second.pid;
}

void ExtensionProcessSupervisor::terminateAll() {
  std::map<std::string, Process> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(processes_);
  }
  for (auto& [identifier, p] : all) {
    terminate(p.pid, p.ownChild);
    std::error_code ec;
    std::filesystem::remove(stateFolder_ / (identifier + ".pid"), ec);
  }
}

void ExtensionProcessSupervisor::monitor() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, options_.checkInterval);
    if (stopping_) return;
    const auto now = Clock::now();
    for (auto& [identifier, p] : processes_) {
      if (p.executable.empty()) continue;
      if (p.pid > 0) {
        if (isAliveLocked(p)) continue;
        // It ended: start it again, at once unless it keeps ending soon after each start.
        const double ran = std::chrono::duration<double>(now - p.startedAt).count();
        if (ran >= options_.stableAfter) p.nextDelay = options_.firstRestartDelay;
        p.restartAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.nextDelay));
        p.nextDelay = std::min(p.nextDelay * 2, options_.maxRestartDelay);
      }
      if (p.restartAt && *p.restartAt <= now && !spawnLocked(identifier, p)) {
        p.restartAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.nextDelay));
      }
    }
  }
}

}  // namespace orvella
