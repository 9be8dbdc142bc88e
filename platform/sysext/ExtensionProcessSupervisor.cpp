/*
 * Keeps named extension executables running as child processes and starts them again, with growing
 * delays, when they exit. keepRunning registers an identifier in a table guarded by mutex_, adopts
 * an instance recorded in its .pid file if that process still runs the same executable, or spawns
 * a new one. A monitor thread started by the constructor polls the processes' pidfds and an
 * eventfd, then reaps ended processes and performs due restarts. stop and terminateAll take
 * entries out under the lock, wake the monitor, and signal the processes outside the lock.
 */
#include "platform/sysext/ExtensionProcessSupervisor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvella {

namespace {
using Clock = std::chrono::steady_clock;
}

ExtensionProcessSupervisor::ExtensionProcessSupervisor(std::filesystem::path stateFolder, Options options)
    : stateFolder_(std::move(stateFolder)),
      options_(options),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { monitor(); }) {}

ExtensionProcessSupervisor::~ExtensionProcessSupervisor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeMonitor();
  thread_.join();
  // Descriptors are closed only after the join, since the monitor polls them; the processes
  // themselves are not signalled here.
  for (auto& [identifier, p] : processes_) unwatch(p);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ExtensionProcessSupervisor::wakeMonitor() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  // Adds 1 to the eventfd counter so a blocked poll returns; the write's result is ignored.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ExtensionProcessSupervisor::watchLocked(Process& p) {
  if (p.pid <= 0 || p.pidfd >= 0) return;
  // pidfd_open gives a descriptor that becomes readable when the process ends, so poll can wait
  // for the exit; on failure pidfd stays -1 and the monitor checks every checkInterval instead.
  p.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
}

void ExtensionProcessSupervisor::unwatch(Process& p) {
  if (p.pidfd >= 0) ::close(p.pidfd);
  p.pidfd = -1;
}

bool ExtensionProcessSupervisor::runsExecutable(pid_t pid, const std::filesystem::path& executable) {
  std::error_code ec;
  // /proc/<pid>/exe names the running image; a file replaced on disk reads with " (deleted)"
  // appended, which is stripped so the path still matches.
  std::string target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec) return false;
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
    target.resize(target.size() - deleted.size());
  }
  // weakly_canonical resolves symlinks in the expected path; on error the path is compared as
  // given.
  auto canonical = std::filesystem::weakly_canonical(executable, ec);
  return target == (ec ? executable.string() : canonical.string());
}

bool ExtensionProcessSupervisor::spawnLocked(const std::string& identifier, Process& p) {
  const std::string log = (stateFolder_ / (identifier + ".log")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stdout appends to <identifier>.log, and stderr is duplicated from
  // stdout, so both streams go to the log.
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
  // The child starts in a new session with an empty signal mask and these five signals at their
  // default actions, whatever the host blocks or ignores.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = p.executable.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // On failure p is left as it was; the callers schedule a retry.
  if (error != 0) return false;
  // Closes the previous process's descriptor before the new pid is watched.
  unwatch(p);
  p.pid = pid;
  p.ownChild = true;
  p.startedAt = Clock::now();
  p.restartAt.reset();
  watchLocked(p);
  // The pid file lets a later host adopt this child instead of starting a second copy.
  std::ofstream(stateFolder_ / (identifier + ".pid"), std::ios::trunc) << pid << "\n";
  return true;
}

bool ExtensionProcessSupervisor::isAliveLocked(Process& p) {
  if (p.pid <= 0) return false;
  if (p.ownChild) {
    int status = 0;
    // For a child, WNOHANG waitpid both tests and reaps: 0 means running, its own pid or ECHILD
    // means gone, and any other error counts as alive.
    const pid_t r = ::waitpid(p.pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == p.pid || (r < 0 && errno == ECHILD)) {
      p.pid = 0;
      unwatch(p);
      return false;
    }
    return true;
  }
  // An adopted process cannot be waited for, so signal 0 tests that the pid exists and the exe
  // check rules out a pid reused by another program.
  if (::kill(p.pid, 0) == 0 && runsExecutable(p.pid, p.executable)) return true;
  p.pid = 0;
  unwatch(p);
  return false;
}

void ExtensionProcessSupervisor::terminate(pid_t pid, bool ownChild) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Polls up to 200 times 10 ms, 2 s in all, after SIGTERM, then sends SIGKILL; a child is then
  // reaped with a blocking wait.
  for (int i = 0; i < 200; ++i) {
    if (ownChild ? ::waitpid(pid, nullptr, WNOHANG) == pid : ::kill(pid, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  if (ownChild) ::waitpid(pid, nullptr, 0);
}

void ExtensionProcessSupervisor::keepRunning(const std::string& identifier, const std::filesystem::path& executable) {
  std::lock_guard lock(mutex_);
  // operator[] creates the entry on first use; it stays until stop or terminateAll removes it.
  Process& p = processes_[identifier];
  p.executable = executable;
  // The monitor waits anew for what it watches now.
  struct Wake {
    ExtensionProcessSupervisor* self;
    // Declared after the lock, this guard is destroyed first, so the wake happens on every return
    // path while the lock is still held.
    ~Wake() { self->wakeMonitor(); }
  } wake{this};
  // A live process is left alone; only its recorded executable path is updated.
  if (isAliveLocked(p)) return;
  // An instance left by an earlier host is adopted, not doubled.
  pid_t recorded = 0;
  std::ifstream(stateFolder_ / (identifier + ".pid")) >> recorded;
  if (recorded > 0 && ::kill(recorded, 0) == 0 && runsExecutable(recorded, executable)) {
    unwatch(p);
    p.pid = recorded;
    p.ownChild = false;
    p.startedAt = Clock::now();
    watchLocked(p);
    return;
  }
  // A new start resets the backoff; a failed spawn sets restartAt to now, so the monitor retries
  // on its next pass.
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
      unwatch(it->second);
      processes_.erase(it);
    }
    // With no live pid in the table, the pid file is read, so an instance left by an earlier host
    // is stopped too.
    if (old <= 0) {
      pid_t recorded = 0;
      std::ifstream(stateFolder_ / (identifier + ".pid")) >> recorded;
      if (recorded > 0 && ::kill(recorded, 0) == 0 && runsExecutable(recorded, executable)) old = recorded;
    }
  }
  wakeMonitor();
  // Terminating outside the lock keeps its wait of up to 2 s from blocking the monitor and other
  // calls.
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
    // Swapping empties the table at once, so the monitor, woken next, finds nothing to restart.
    all.swap(processes_);
  }
  wakeMonitor();
  for (auto& [identifier, p] : all) {
    unwatch(p);
    terminate(p.pid, p.ownChild);
    std::error_code ec;
    std::filesystem::remove(stateFolder_ / (identifier + ".pid"), ec);
  }
}

void ExtensionProcessSupervisor::monitor() {
  std::unique_lock lock(mutex_);
  std::vector<pollfd> fds;
  while (!stopping_) {
    // Wait for a process to end, a restart to fall due or a change of the table; without a
    // process descriptor, a check every checkInterval.
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    // With an eventfd, poll waits without limit unless an entry shortens the wait; without one, it
    // wakes every checkInterval.
    int timeout = wakeFd_ >= 0 ? -1 : static_cast<int>(options_.checkInterval.count());
    // Keeps the smallest wait asked for and clamps overdue restarts to 0 ms; a negative timeout
    // means none has been set yet.
    auto shorten = [&timeout](std::chrono::milliseconds wait) {
      const int ms = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    const auto before = Clock::now();
    for (auto& [identifier, p] : processes_) {
      if (p.executable.empty()) continue;
      if (p.pid > 0) {
        if (p.pidfd >= 0) {
          fds.push_back(pollfd{p.pidfd, POLLIN, 0});
        } else {
          shorten(options_.checkInterval);
        }
      }
      if (p.restartAt) {
        // Rounding up keeps poll from waking just before a restart falls due.
        shorten(std::chrono::ceil<std::chrono::milliseconds>(*p.restartAt - before));
      }
    }
    // The lock is released across poll so keepRunning and stop can change the table meanwhile;
    // their wake cuts the wait short.
    lock.unlock();
    ::poll(fds.data(), fds.size(), timeout);
    if (wakeFd_ >= 0) {
      // Reading resets the eventfd counter so the next poll blocks again.
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
    }
    lock.lock();
    if (stopping_) return;
    const auto now = Clock::now();
    for (auto& [identifier, p] : processes_) {
      if (p.executable.empty()) continue;
      if (p.pid > 0) {
        if (isAliveLocked(p)) continue;
        // It ended: start it again, at once unless it keeps ending soon after each start.
        const double ran = std::chrono::duration<double>(now - p.startedAt).count();
        // With firstRestartDelay 1 and maxRestartDelay 8, a process that keeps ending early
        // restarts after 1, 2, 4, 8, 8 s; one that ran stableAfter seconds or more starts again at
        // 1 s.
        if (ran >= options_.stableAfter) p.nextDelay = options_.firstRestartDelay;
        p.restartAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.nextDelay));
        p.nextDelay = std::min(p.nextDelay * 2, options_.maxRestartDelay);
      }
      // A failed spawn pushes restartAt forward by the current delay without doubling it.
      if (p.restartAt && *p.restartAt <= now && !spawnLocked(identifier, p)) {
        p.restartAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.nextDelay));
      }
    }
  }
}

}  // namespace orvella
