#pragma once
// Test support for the tests that run against a real PipeWire session (label pipewire): why such
// a test must skip, external clients run under `timeout`, a client running in the background,
// polling for a condition, tone files and their analysis. Tests only.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/buffers/WavFile.h"

extern char** environ;

namespace orvella::pipewire::testing {

// Empty when a session should answer; otherwise why it cannot.
inline std::string sessionUnavailableReason() {
  if (const char* v = std::getenv("ORVELLA_PIPEWIRE_UNAVAILABLE"); v && *v) {
    return "no private PipeWire session could be started on this machine (Scripts/with-pipewire)";
  }
  const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!runtime || !*runtime) runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0")) {
    return "no PipeWire session in this environment (run the test under Scripts/with-pipewire)";
  }
  return {};
}

#define ORVELLA_REQUIRE_PIPEWIRE()                                                   \
  do {                                                                               \
    const std::string reason_ = ::orvella::pipewire::testing::sessionUnavailableReason(); \
    if (!reason_.empty()) GTEST_SKIP() << reason_;                                   \
  } while (0)

// Polls `condition` every 20 ms until it holds or `timeout` passes; returns its last value.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One external program, always under `timeout` (so a client that hangs cannot hang the test):
// SIGINT at the limit, SIGKILL two seconds later. A long-running program writes to `logFile`
// rather than to the test's own output, so that it cannot keep a crashed test's output open.
class Process {
 public:
  Process(std::vector<std::string> argv, std::chrono::seconds limit, bool captureOutput = false,
          const std::filesystem::path& logFile = {}) {
    std::vector<std::string> full{"timeout", "-s", "INT", "-k", "2", std::to_string(limit.count())};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe(pipeFds) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
      posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!logFile.empty()) {
      if (!captureOutput) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      }
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (posix_spawnp(&pid_, "timeout", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    output_ = pipeFds[0];
  }
  ~Process() {
    interrupt();
    wait();
    if (output_ >= 0) close(output_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  // Asks the program to end (SIGINT to `timeout`, which passes it on).
  void interrupt() { signal(SIGINT); }
  // `timeout` passes SIGHUP, SIGINT and SIGTERM on to the program, and takes the first it passes
  // on as the start of the program's end: SIGKILL follows two seconds later.
  void signal(int number) {
    if (pid_ > 0 && !exited_) kill(pid_, number);
  }
  // Sends the signal to the program itself, past `timeout`: a signal it is meant to live through
  // (SIGHUP to a service).
  void signalProgram(int number) {
    if (const pid_t child = programPid(); child > 0) kill(child, number);
  }
  // The program's own process id, past `timeout` (0 when it is not running).
  pid_t programPid() const {
    if (pid_ <= 0 || exited_) return 0;
    const std::string task = std::to_string(pid_);
    std::ifstream children("/proc/" + task + "/task/" + task + "/children");
    pid_t child = 0;
    return children >> child && child > 0 ? child : 0;
  }
  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
      return false;
    }
    return true;
  }
  // The exit status (-1 when it did not exit normally).
  int wait() {
    if (pid_ > 0 && !exited_) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) status_ = status;
      exited_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Reads the program's whole output (with captureOutput), then waits for it.
  std::string output() {
    std::string text;
    if (output_ >= 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    wait();
    return text;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a client to its end (at most `limit`).
inline CommandResult run(std::vector<std::string> argv, std::chrono::seconds limit = std::chrono::seconds(5)) {
  Process p(std::move(argv), limit, true);
  CommandResult r;
  r.output = p.output();
  r.status = p.wait();
  return r;
}

// `argv` at a real-time priority where this user may give one (chrt -f), as it stands elsewhere.
// pw-loopback runs its streams on a thread of normal priority (it is no real-time client), so a
// busy machine starves the microphone it stands for: this makes it one.
inline std::vector<std::string> atRealTimePriority(std::vector<std::string> argv) {
  static const bool allowed = run({"chrt", "-f", "80", "true"}).status == 0;
  if (allowed) argv.insert(argv.begin(), {"chrt", "-f", "80"});
  return argv;
}

// A file of this name in the temporary folder, its own to this process: test runs beside each
// other on one machine (colleagues', CI's) must not write into each other's recordings.
inline std::filesystem::path temporaryFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("orvella-" + std::to_string(::getpid()) + "-" + name);
}

// A file's whole contents ("" when it cannot be read): a background program's log, for a failure,
// or the raw frames a watcher wrote. Read in blocks: byte by byte (istreambuf_iterator), the
// ThreadSanitizer build spends most of a minute on a hundred megabytes of frames.
inline std::string fileText(const std::filesystem::path& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) text.reserve(size);
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// The session's clients whose property `key` is `value` (pw-cli's listing): the connection of a
// process (pipewire.sec.pid) or of a program (application.name). Ids are reused, serials never.
struct Client {
  std::string id, serial;
};
inline std::vector<Client> clientsWith(const std::string& key, const std::string& value) {
  const std::string listing = run({"pw-cli", "ls", "Client"}).output;
  const std::string line = key + " = \"" + value + "\"\n";
  auto field = [](const std::string& entry, const std::string& name) {
    const std::size_t at = entry.find(name + " = \"");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + name.size() + 4;
    return entry.substr(from, entry.find('"', from) - from);
  };
  std::vector<Client> clients;
  for (std::size_t at = listing.find("\tid "); at != std::string::npos;) {
    const std::size_t next = listing.find("\tid ", at + 1);
    const std::string entry = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (entry.find(line) != std::string::npos) clients.push_back({entry.substr(4, entry.find(',') - 4), field(entry, "object.serial")});
    at = next;
  }
  return clients;
}

// The nodes linked into the node named `node` (node.name), from pw-link's listing of the ports:
// where a recorder really records from, whatever it asked for.
inline std::vector<std::string> nodesLinkedInto(const std::string& node) {
  const std::string listing = run({"pw-link", "-l"}).output;
  std::vector<std::string> sources;
  std::string port;  // the port whose links the indented lines list
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') {
      port = line;
      continue;
    }
    const std::size_t at = line.find("|<- ");
    if (at == std::string::npos || port.rfind(node + ":", 0) != 0) continue;
    const std::string source = line.substr(at + 4);
    const std::string name = source.substr(0, source.rfind(':'));
    if (std::find(sources.begin(), sources.end(), name) == sources.end()) sources.push_back(name);
  }
  return sources;
}

// Witnesses of the machine's own stalls of real-time threads: one thread on each processor it may use, at
// the real-time priority PipeWire gives its data threads, wakes every 2 ms at absolute times and
// notes every wake-up that came late, and by how much. On a virtual machine whose processors the
// host holds up, or under a kernel that does not preempt, a thread doing nothing else at that
// priority was measured late by up to 298 ms at load 14: such a stall holds up whatever real-time
// thread of an audio path runs on that processor, a path's own fault or not. A look at the path's
// gaps can set them beside these. Without the right to a real-time priority there are no
// witnesses (available() says so), and nothing is excused.
// At a priority above the data threads' (kAboveDataThreads), no data thread, however long it
// runs, holds a witness up: what holds one up then is the machine alone.
class MachineStalls {
 public:
  struct Stall {
    double at;      // when the witness should have woken, seconds after the origin
    double length;  // how late it woke, seconds
    int cpu;        // the processor it watches
  };
  static constexpr int kDataThreadPriority = 88;  // PipeWire's data threads (module-rt's rt.prio)
  static constexpr int kAboveDataThreads = kDataThreadPriority + 1;
  // How often a witness wakes: a stall shorter than this may go unseen, and one is seen short by up to this.
  static constexpr std::chrono::milliseconds kPeriod{2};
  explicit MachineStalls(std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now(),
                         int priority = kDataThreadPriority)
      : origin_(origin), priority_(priority) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);  // the processors this process may use
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      auto w = std::make_unique<Witness>();
      w->stalls.reserve(100000);
      Witness* raw = w.get();
      w->thread = std::thread([this, raw, cpu] { watch(*raw, cpu); });
      witnesses_.push_back(std::move(w));
    }
    for (auto& w : witnesses_) {
      while (w->state.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~MachineStalls() { stop(); }
  MachineStalls(const MachineStalls&) = delete;
  MachineStalls& operator=(const MachineStalls&) = delete;

  // Whether every witness runs at a real-time priority on its own processor.
  bool available() const {
    return std::all_of(witnesses_.begin(), witnesses_.end(), [](const auto& w) { return w->state.load() == 1; });
  }
  void stop() {
    running_ = false;
    for (auto& w : witnesses_) {
      if (w->thread.joinable()) w->thread.join();
    }
  }
  // The stalls of at least `least` seconds seen so far, in time order; call after stop().
  std::vector<Stall> stalls(double least) const {
    std::vector<Stall> all;
    if (!available()) return all;
    for (const auto& w : witnesses_) {
      for (const Stall& s : w->stalls) {
        if (s.length >= least) all.push_back(s);
      }
    }
    std::sort(all.begin(), all.end(), [](const Stall& a, const Stall& b) { return a.at < b.at; });
    return all;
  }
  // The longest stall of at least `least` seconds that overlaps [from, to] (seconds after the
  // origin), on processor `cpu` (any when negative), or none.
  std::optional<Stall> within(double from, double to, double least, int cpu = -1) const {
    std::optional<Stall> longest;
    for (const Stall& s : stalls(least)) {
      if (cpu >= 0 && s.cpu != cpu) continue;
      if (s.at <= to && s.at + s.length >= from && (!longest || s.length > longest->length)) longest = s;
    }
    return longest;
  }

 private:
  struct Witness {
    std::thread thread;
    std::atomic<int> state{0};  // 0 starting, 1 watching at a real-time priority, 2 not allowed
    std::vector<Stall> stalls;
  };
  void watch(Witness& w, unsigned cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_param param{};
    param.sched_priority = priority_;
    const bool ok = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0 &&
                    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    w.state = ok ? 1 : 2;
    if (!ok) return;
    auto next = std::chrono::steady_clock::now();
    while (running_.load()) {
      next += kPeriod;
      std::this_thread::sleep_until(next);
      const auto now = std::chrono::steady_clock::now();
      const double late = std::chrono::duration<double>(now - next).count();
      if (late >= 0.002 && w.stalls.size() < w.stalls.capacity()) {
        w.stalls.push_back({std::chrono::duration<double>(next - origin_).count(), late, static_cast<int>(cpu)});
      }
      if (now > next + kPeriod) next = now;  // one stall, noted once
    }
  }
  std::chrono::steady_clock::time_point origin_;
  const int priority_;
  std::atomic<bool> running_{true};
  std::vector<std::unique_ptr<Witness>> witnesses_;
};

// How long the calling thread has been ready to run without a processor since it started (the
// kernel's schedstat), in seconds; negative where the kernel does not say. A real-time thread
// held off every processor it may use by the machine (others at its priority or above, the
// kernel) waits here; one that sleeps, blocks or runs long does not.
inline double waitedForAProcessor() {
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[96];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  unsigned long long ran = 0, waited = 0;
  if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return -1;
  return double(waited) / 1e9;
}

// The dominant frequency of a (mostly) pure tone, from its rising zero crossings.
inline double toneFrequency(const std::vector<float>& samples, double sampleRate) {
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * sampleRate / double(last - first);
}

inline double rms(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, samples.size());
  if (to <= from) return 0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(to - from));
}

// A two-channel tone file for PipeWire's players.
inline std::filesystem::path writeTone(const std::string& name, double frequency, double seconds, float amplitude = 0.2f) {
  WavData tone;
  tone.channels.assign(2, std::vector<float>(static_cast<std::size_t>(48000 * seconds)));
  for (std::size_t i = 0; i < tone.channels[0].size(); ++i) {
    tone.channels[0][i] = tone.channels[1][i] =
        amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * double(i) / 48000));
  }
  const auto path = temporaryFile(name);
  writeWav(path, tone);
  return path;
}

}  // namespace orvella::pipewire::testing
