// Across processes at 1080p30: the main program's sink connection enqueues frames, the camera
// extension (its own process) forwards them, and a watching application (a third process)
// receives them. Measured per frame: the CPU time of the main program's side and of the
// extension, and the latency from the enqueue to the watcher's arrival; as the baseline, in the
// same run, the cost of copying one 1080p '420v' frame, which the path is meant never to do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/shell/DebugLog.h"
#include "app/video/VirtualCameraSinkConnection.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/RuntimeFolder.h"
#include "bench/mediaio/ProcessProbe.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using bench::monotonicNanoseconds;
using bench::processCPUNanoseconds;
using bench::spawn;

// One record from the watcher, read from the pipe as exactly sizeof(Record) raw bytes. sentAt is
// the time stamped into the frame, arrivedAt is its arrival, and inode identifies the memory the
// watcher saw.
struct Record {
  std::uint64_t sentAt;
  std::uint64_t arrivedAt;
  std::uint64_t inode;
};

// The baseline: the source is filled once, then each iteration copies totalBytes. DoNotOptimize
// and ClobberMemory keep the copy from being optimised away.
void BM_CopyOneFrame1080p(benchmark::State& state) {
  auto from = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  auto to = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  std::memset(from->baseAddress(0), 90, from->layout().totalBytes);
  for (auto _ : state) {
    std::memcpy(to->baseAddress(0), from->baseAddress(0), from->layout().totalBytes);
    benchmark::DoNotOptimize(to->baseAddress(0));
    benchmark::ClobberMemory();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(from->layout().totalBytes);
}
BENCHMARK(BM_CopyOneFrame1080p);

void BM_SinkToWatcherAcrossProcesses1080p30(benchmark::State& state) {
  bench::CameraExtensionProcess extensionProcess(ORVELLA_CAMERA_EXTENSION_EXECUTABLE, "orvella-mediaio-bench");
  const pid_t extension = extensionProcess.pid();
  const fs::path& folder = extensionProcess.folder();
  int pipeFDs[2];
  if (!extension || ::pipe2(pipeFDs, O_CLOEXEC) != 0) {
    state.SkipWithError("cannot start the extension");
    return;
  }
  // The watcher gets the pipe's write end. The parent's copy is closed right after, so the watcher
  // holds the only writer.
  const pid_t watcher = spawn({ORVELLA_FRAME_WATCHER, folder.string()}, pipeFDs[1]);
  ::close(pipeFDs[1]);

  auto system = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(folder));
  VirtualCameraSinkConnection sink(system);
  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  std::set<std::uint64_t> sentInodes;
  // Each frame writes the monotonic time into its first 8 bytes, so the watcher can measure
  // latency. It also records the buffer's inode and carries the same time as a nanosecond
  // MediaTime; for example, 5e9 gives {5e9, 1e9}, or 5 s.
  auto sendOne = [&] {
    auto b = pool->createPixelBuffer();
    const std::uint64_t now = monotonicNanoseconds();
    std::memcpy(b->baseAddress(0), &now, sizeof(now));
    struct stat st {};
    ::fstat(b->fd(), &st);
    sentInodes.insert(st.st_ino);
    sink.send(b, MediaTime{static_cast<std::int64_t>(now), 1'000'000'000});
  };
  // Until the extension runs and the watcher watches (its first frames arrive).
  std::vector<Record> records;
  // With wait set, the read blocks and stops after one record. Without it, the descriptor is made
  // non-blocking and every complete record is drained; a short read, EAGAIN or end of file stops
  // the loop.
  auto readRecords = [&](bool wait) {
    Record r;
    const int flags = ::fcntl(pipeFDs[0], F_GETFL);
    ::fcntl(pipeFDs[0], F_SETFL, wait ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    while (::read(pipeFDs[0], &r, sizeof(r)) == sizeof(r)) {
      records.push_back(r);
      if (wait) break;
    }
  };
  // Warm-up: up to 400 frames, 33 ms apart (about 13 s), until the first record arrives.
  for (int i = 0; i < 400 && records.empty(); ++i) {
    sendOne();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    readRecords(false);
  }
  if (records.empty()) {
    state.SkipWithError("no frame reached the watcher");
  } else {
    // Warm-up records are dropped, and stragglers are drained after 200 ms and dropped too, so
    // only timed frames are counted.
    records.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    readRecords(false);
    records.clear();
    const std::uint64_t mainBefore = processCPUNanoseconds(::getpid());
    const std::uint64_t extensionBefore = processCPUNanoseconds(extension);
    // Absolute schedule: `next` advances 33333333 ns per frame, so the time taken to send never
    // shifts the 30 fps rate.
    auto next = std::chrono::steady_clock::now();
    std::int64_t frames = 0;
    for (auto _ : state) {
      sendOne();
      ++frames;
      next += std::chrono::nanoseconds(1'000'000'000 / 30);
      std::this_thread::sleep_until(next);
      readRecords(false);
    }
    // A 100 ms grace period lets frames still in flight arrive before the final drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    readRecords(false);
    const double mainCPU = static_cast<double>(processCPUNanoseconds(::getpid()) - mainBefore) / frames;
    const double extensionCPU = static_cast<double>(processCPUNanoseconds(extension) - extensionBefore) / frames;
    std::vector<double> latencies;
    std::size_t sameMemory = 0;
    for (const auto& r : records) {
      latencies.push_back(static_cast<double>(r.arrivedAt - r.sentAt));
      // Counts the records whose inode matches a sent buffer, meaning the watcher saw that same
      // memory.
      sameMemory += sentInodes.count(r.inode);
    }
    std::sort(latencies.begin(), latencies.end());
    // The index is floor(p × count), capped at the last element; with 300 latencies, p 0.99 picks
    // index 297 and p 0.5 picks index 150.
    auto percentile = [&](double p) {
      return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    // The baseline of this run: one frame copied.
    const double copy = bench::frameCopyNanoseconds1080p();

    state.counters["frames_sent"] = static_cast<double>(frames);
    state.counters["frames_watched"] = static_cast<double>(records.size());
    state.counters["frames_same_memory"] = static_cast<double>(sameMemory);
    state.counters["main_cpu_us_per_frame"] = mainCPU / 1000;
    state.counters["extension_cpu_us_per_frame"] = extensionCPU / 1000;
    state.counters["latency_us_median"] = percentile(0.5) / 1000;
    state.counters["latency_us_p99"] = percentile(0.99) / 1000;
    state.counters["frame_copy_us"] = copy / 1000;
    // CPU per frame, expressed in units of one frame copy.
    state.counters["main_cpu_per_frame_copy"] = mainCPU / copy;
    state.counters["extension_cpu_per_frame_copy"] = extensionCPU / copy;
  }
  system->disconnectAll();
  ::close(pipeFDs[0]);
  if (watcher > 0) {
    ::kill(watcher, SIGTERM);
    ::waitpid(watcher, nullptr, 0);
  }
}
// 300 iterations is 10 s at 30 fps. Real time is used because the loop mostly sleeps.
BENCHMARK(BM_SinkToWatcherAcrossProcesses1080p30)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvella
