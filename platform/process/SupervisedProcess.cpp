/*
 * Keeps one program running on a monitor thread: start() asks for it and waits for its ready line,
 * and stop() ends both the thread and the program. Each pass of the monitor, under mutex_, reads
 * the program's merged output into lines, reaps it with waitpid, and schedules a restart with a
 * doubling back-off capped at maxRestartDelay, which is reset once a run lasted stableAfter
 * seconds. It spawns again when restartAt_ has come. Lines go to options_.report outside the lock,
 * and wakeFDs_ lets other threads cut the monitor's poll short.
 */
#include "platform/process/SupervisedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvella {
namespace {

// A line with no newline that grows past this length is cut and reported as it stands.
constexpr std::size_t kLongestLine = 4096;
// Upper bound on each poll, so quitting and due restarts are noticed even without a wake.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// A negative status means the exit status is unknown because the child was reaped elsewhere.
std::string howItEnded(int status) {
  if (status < 0) return "ended";
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Between fork and exec: only calls that are safe in the child of a threaded process.
[[noreturn]] void runChild(char* const* argv, pid_t parent, int output, int failure) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // prctl only applies from now on; a parent that died earlier shows up as a different parent ID.
  if (::getppid() != parent) ::_exit(127);  // the parent died before the request took
  ::setpgid(0, 0);
  // The program starts with no signal blocked, whatever mask the forking thread had.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Ignored dispositions survive exec, so these are put back to their defaults.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaction(s, &defaults, nullptr);
  // Standard input is /dev/null, while standard output and standard error both go to the output
  // pipe.
  const int input = ::open("/dev/null", O_RDONLY);
  if (input >= 0) ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);  // nothing of this process leaks into the program
  ::execv(argv[0], argv);
  // Reaching here means exec failed; its errno goes through the failure pipe to spawnLocked.
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(failure, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

// The monitor starts at once but runs nothing until start() sets wanted_; without a wake pipe,
// wake() does nothing and the monitor relies on its poll interval.
SupervisedProcess::SupervisedProcess(Options options) : options_(std::move(options)), argv_(options_.argv) {
  if (::pipe2(wakeFDs_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFDs_[0] = wakeFDs_[1] = -1;
  thread_ = std::thread([this] { monitor(); });
}

SupervisedProcess::~SupervisedProcess() {
  // stop() joins the monitor, which ends the program, before the wake pipe is closed.
  stop();
  for (int fd : wakeFDs_) {
    if (fd >= 0) ::close(fd);
  }
}

// The write does not block; if the pipe is full, the monitor already has a wake pending.
void SupervisedProcess::wake() {
  if (wakeFDs_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(wakeFDs_[1], &c, 1);
  }
}

// Returns the reason this start ended before its ready line. It returns nothing when the program
// became ready, when it was already ready, or when the timeout ran out, and returns "stopped"
// after stop().
std::optional<std::string> SupervisedProcess::start(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (quitting_) return "stopped";
  if (pid_ > 0 && ready_) return std::nullopt;
  wanted_ = true;
  const auto now = Clock::now();
  if (pid_ <= 0) restartAt_ = now;  // at once, whatever the back-off said
  // The start to wait for: the one running now, or the next.
  const std::uint64_t target = pid_ > 0 ? starts_ : starts_ + 1;
  // Without this the monitor would spawn only after its current poll ends.
  wake();
  // Example: with starts_ 4 and nothing running, target is 5, so an old failure of start 4 does
  // not count; only start 5 becoming ready or failing ends the wait.
  changed_.wait_until(lock, now + timeout, [&] {
    return quitting_ || failedStart_ >= target || (pid_ > 0 && ready_ && starts_ >= target);
  });
  if (failedStart_ >= target && endedBeforeReady_) return endedBeforeReady_;
  return std::nullopt;
}

void SupervisedProcess::stop() {
  {
    std::lock_guard lock(mutex_);
    // Waiters in start() see quitting_ and return, and the monitor leaves its loop on the pass
    // that wake() makes immediate.
    quitting_ = true;
    wanted_ = false;
  }
  changed_.notify_all();
  wake();
  if (thread_.joinable()) thread_.join();
}

std::optional<pid_t> SupervisedProcess::processID() const {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

bool SupervisedProcess::signal(int number) {
  std::lock_guard lock(mutex_);
  // The kill is made under the lock, so the monitor cannot reap pid_ between the check and the
  // signal.
  return pid_ > 0 && ::kill(pid_, number) == 0;
}

void SupervisedProcess::monitor() {
  const std::string name = std::filesystem::path(argv_.empty() ? std::string() : argv_[0]).filename().string();
  for (;;) {
    std::vector<std::string> lines;
    int output = -1;
    auto wait = kPollInterval;
    {
      std::lock_guard lock(mutex_);
      if (quitting_) break;
      const auto now = Clock::now();
      // Output is read before reaping and again after it, so lines written just before the end
      // come before the end message.
      readLinesLocked(lines);
      if (pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means the child was already reaped elsewhere, so it has ended with an unknown
        // status.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
          readLinesLocked(lines);
          const std::string how = howItEnded(r == pid_ ? status : -1);
          endedLocked(r == pid_ ? status : -1, now);
          // Built after endedLocked, so restartAt_ already holds the next start; when the program
          // is not wanted, only the end is told.
          lines.push_back(name + " " + how +
                          (restartAt_ ? ", starting it again in " +
                                            secondsText(std::chrono::duration<double>(*restartAt_ - now).count())
                                      : std::string()));
        }
      }
      if (wanted_ && pid_ <= 0 && restartAt_ && *restartAt_ <= now) {
        spawnLocked(now);
        // A spawn that failed has already set the reason, which is reported like the end of a run.
        if (pid_ <= 0 && endedBeforeReady_) lines.push_back(*endedBeforeReady_);
      }
      if (pid_ <= 0 && restartAt_) {
        // Example: a restart due in 30 ms polls for 31 ms; the extra millisecond keeps the monitor
        // from waking just early and spinning.
        wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*restartAt_ - now) +
                              std::chrono::milliseconds(1),
                          std::chrono::milliseconds(1), kPollInterval);
      }
      output = output_;  // only this thread changes it
    }
    if (options_.report) {
      // Reporting outside the lock lets report call processID() or signal() without deadlock.
      for (const auto& line : lines) options_.report(line);
    }
    // With no output pipe, only the wake pipe is polled.
    pollfd fds[2] = {{wakeFDs_[0], POLLIN, 0}, {output, POLLIN, 0}};
    ::poll(fds, output >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    char drain[64];
    // The wake bytes are drained so the next poll does not return at once.
    while (wakeFDs_[0] >= 0 && ::read(wakeFDs_[0], drain, sizeof drain) > 0) {
    }
  }

  // Ending: the program goes with the object.
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    pid = pid_;
  }
  // SIGTERM comes first, then up to 200 checks 10 ms apart (about 2 s) before SIGKILL.
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      ended = r == pid || (r < 0 && errno == ECHILD);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    readLinesLocked(lines);  // its last words
    // Cleared so that processID() and signal() no longer name the reaped process.
    pid_ = 0;
    ready_ = false;
    closeOutputLocked();
  }
  if (options_.report) {
    for (const auto& line : lines) options_.report(line);
  }
}

// Counts the start, resets the per-run line state, then forks and execs; any failure goes through
// fail(), which records the reason under this start's number and schedules the next try.
void SupervisedProcess::spawnLocked(Clock::time_point now) {
  ++starts_;
  // With no ready line configured, the program is ready as soon as it runs.
  ready_ = options_.readyLine.empty();
  lastLine_.clear();
  partialLine_.clear();
  startedAt_ = now;
  restartAt_.reset();
  if (nextDelay_ <= 0) nextDelay_ = options_.firstRestartDelay;

  auto fail = [&](const std::string& why) {
    endedBeforeReady_ = why;
    failedStart_ = starts_;
    ready_ = false;
    // Example: firstRestartDelay 0.5 and maxRestartDelay 4 give waits of 0.5, 1, 2, 4, 4 s for
    // repeated failures.
    restartAt_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(nextDelay_));
    nextDelay_ = std::min(nextDelay_ * 2, options_.maxRestartDelay);
    changed_.notify_all();
  };
  if (argv_.empty()) return fail("nothing to start");
  std::vector<char*> argv;
  for (auto& a : argv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  int output[2], failure[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail(std::string("cannot start ") + argv_[0] + ": " + std::strerror(errno));
  if (::pipe2(failure, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(output[0]);
    ::close(output[1]);
    return fail(std::string("cannot start ") + argv_[0] + ": " + std::strerror(e));
  }
  // Taken before fork so the child can tell whether its parent is still this process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) runChild(argv.data(), parent, output[1], failure[1]);
  // errno is saved before close() can change it.
  const int forkError = errno;
  ::close(output[1]);
  ::close(failure[1]);
  int execError = 0;
  if (pid > 0) {
    ssize_t n;
    // Blocks until exec succeeds, which closes the write end, or the child writes its errno.
    while ((n = ::read(failure[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (n != sizeof execError) execError = 0;  // the pipe closed at exec: it runs
  }
  ::close(failure[0]);
  if (pid < 0 || execError != 0) {
    ::close(output[0]);
    // The failed child is reaped here so it leaves no zombie.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return fail(std::string("cannot start ") + argv_[0] + ": " + std::strerror(pid < 0 ? forkError : execError));
  }
  ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  output_ = output[0];
  if (ready_) changed_.notify_all();
}

// A run that ended before its ready line counts as a failed start; its last output line, or how it
// ended, becomes the reason start() returns.
void SupervisedProcess::endedLocked(int status, Clock::time_point now) {
  const bool wasReady = ready_;
  pid_ = 0;
  ready_ = false;
  closeOutputLocked();
  if (!wasReady) {
    endedBeforeReady_ = lastLine_.empty() ? howItEnded(status) : lastLine_;
    failedStart_ = starts_;
    changed_.notify_all();
  }
  if (!wanted_) return;
  // Again at once unless it keeps ending soon after each start.
  if (std::chrono::duration<double>(now - startedAt_).count() >= options_.stableAfter) {
    nextDelay_ = options_.firstRestartDelay;
  }
  restartAt_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(nextDelay_));
  nextDelay_ = std::min(nextDelay_ * 2, options_.maxRestartDelay);
}

// Reads until the pipe is empty or closed, splits the output on newlines and skips empty lines,
// noting the ready line and the last line.
void SupervisedProcess::readLinesLocked(std::vector<std::string>& out) {
  if (output_ < 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) closeOutputLocked();  // the program closed it (it is ending)
      break;
    }
    partialLine_.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partialLine_.find('\n')) != std::string::npos;) {
      std::string line = partialLine_.substr(0, end);
      partialLine_.erase(0, end + 1);
      if (line.empty()) continue;
      // Only the first ready line of a run flips ready_; every ready line is still reported.
      if (line == options_.readyLine && !ready_) {
        ready_ = true;
        changed_.notify_all();
      }
      lastLine_ = line;
      out.push_back(std::move(line));
    }
    // Example: 5000 bytes without a newline report the first 4096, and the other 904 are dropped.
    if (partialLine_.size() > kLongestLine) {
      lastLine_ = partialLine_.substr(0, kLongestLine);
      out.push_back(lastLine_);
      partialLine_.clear();
    }
  }
}

void SupervisedProcess::closeOutputLocked() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

}  // namespace orvella
