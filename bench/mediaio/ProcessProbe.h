#pragma once
// What the across-process benchmarks measure of the processes they start: the monotonic clock,
// the CPU time and resident memory of another process, starting one with its output into a pipe,
// and the camera extension in a runtime folder of its own. Benchmarks only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/DebugLog.h"
#include "platform/mediaio/RuntimeFolder.h"
#include "platform/video/PixelBuffer.h"

extern char** environ;

namespace orvella::bench {

inline std::uint64_t monotonicNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// CPU time of every thread of a process, in ns.
inline std::uint64_t processCPUNanoseconds(pid_t pid) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t onCPU = 0;
    if (in >> onCPU) total += onCPU;
  }
  return total;
}

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM", "RssShmem"...); 0 when absent.
inline double processStatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

// The resident memory of a process's mappings whose name contains `name` ("memfd:orvella-pixels",
// "memfd:pipewire-memfd"), in kB, from /proc/<pid>/smaps.
inline double mappedResidentKilobytes(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool matching = false;
  double total = 0;
  while (std::getline(in, line)) {
    const std::string first = line.substr(0, line.find(' '));
    if (first.empty()) continue;
    if (first.back() != ':') {  // a mapping's first line: "start-end perms offset dev inode name"
      matching = line.find(name) != std::string::npos;
    } else if (matching && first == "Rss:") {
      total += std::stod(line.substr(4));
    }
  }
  return total;
}

// Starts args[0] (looked up on PATH) with its standard output into `stdoutFD` when given; 0 when
// it cannot be started.
inline pid_t spawn(const std::vector<std::string>& args, int stdoutFD = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFD >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFD, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : 0;
}

// What copying one 1080p '420v' frame costs here, in ns (the mean of 50 copies, pages touched first).
inline double frameCopyNanoseconds1080p() {
  auto from = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  auto to = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  if (!from || !to) return 0;
  const std::size_t bytes = from->layout().totalBytes;
  std::memset(from->baseAddress(0), 90, bytes);
  std::memcpy(to->baseAddress(0), from->baseAddress(0), bytes);
  const std::uint64_t start = monotonicNanoseconds();
  for (int i = 0; i < 50; ++i) {
    std::memcpy(to->baseAddress(0), from->baseAddress(0), bytes);
    asm volatile("" : : "r"(to->baseAddress(0)) : "memory");
  }
  return double(monotonicNanoseconds() - start) / 50;
}

// The camera extension's process with a runtime folder of its own (its media I/O socket in
// folder()); ended, and the folder removed, when this goes.
class CameraExtensionProcess {
 public:
  CameraExtensionProcess(const std::string& executable, const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        folder_(root_ / "orvella-mediaio") {
    std::filesystem::remove_all(root_);
    RuntimeFolder::ensurePrivateFolder(root_);
    ::setenv(RuntimeFolder::kOverrideVariable, root_.c_str(), 1);
    RuntimeFolder::ensurePrivateFolder(folder_);
    DebugLog::setPathForTesting((root_ / "debug.log").string());
    pid_ = spawn({executable});
  }
  ~CameraExtensionProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv(RuntimeFolder::kOverrideVariable);
    DebugLog::flush();
    std::filesystem::remove_all(root_);
  }
  CameraExtensionProcess(const CameraExtensionProcess&) = delete;
  CameraExtensionProcess& operator=(const CameraExtensionProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

}  // namespace orvella::bench
