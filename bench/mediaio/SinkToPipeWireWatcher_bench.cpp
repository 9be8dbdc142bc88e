// What one PipeWire watcher of "Orvella Camera" costs the camera extension at 1080p30: the main
// program's sink connection sends 1080p frames to the extension (its own process) at 30 a second,
// first with nobody watching, then with GStreamer's pipewiresrc watching in one format and size.
// Measured: the extension's CPU time per frame and its resident memory in both phases; the
// difference is the watcher's cost, and of the memory, how much are PipeWire's buffers and how much
// the frames' own pages (shared with the main program, read by the conversion). The baseline of the same run: copying one 1080p '420v'
// frame. Needs a PipeWire session (run under Scripts/with-pipewire).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/DebugLog.h"
#include "app/video/VirtualCameraSinkConnection.h"
#include "bench/mediaio/ProcessProbe.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/RuntimeFolder.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::monotonicNanoseconds;
using bench::processCPUNanoseconds;
using bench::processStatusKilobytes;
using bench::spawn;

struct WatchedFormat {
  const char* format;
  int width, height;
  std::size_t frameBytes() const {
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    return std::strcmp(format, "YUY2") == 0 ? pixels * 2 : pixels * 3 / 2;
  }
};

constexpr WatchedFormat kFormats[] = {
    {"NV12", 1920, 1080},  // the frames' own format and size
    {"I420", 1920, 1080},
    {"YUY2", 1920, 1080},
    {"NV12", 640, 480},
};

bool sessionAnswers() {
  const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!runtime || !*runtime) runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && fs::exists(fs::path(runtime) / "pipewire-0");
}

// Counts what the watcher writes to a pipe.
class ByteCounter {
 public:
  explicit ByteCounter(int fd)
      : fd_(fd), thread_([this] {
          static char buffer[1 << 20];
          ssize_t n;
          while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) bytes_ += std::uint64_t(n);
        }) {}
  ~ByteCounter() {
    thread_.join();
    ::close(fd_);
  }
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  int fd_;
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

void BM_PipeWireWatcherCostToTheExtension1080p30(benchmark::State& state) {
  const WatchedFormat watched = kFormats[state.range(0)];
  state.SetLabel(std::string(watched.format) + " " + std::to_string(watched.width) + "x" + std::to_string(watched.height));
  if (!sessionAnswers()) {
    state.SkipWithError("no PipeWire session (run under Scripts/with-pipewire)");
    return;
  }
  bench::CameraExtensionProcess extensionProcess(ORVELLA_CAMERA_EXTENSION_EXECUTABLE, "orvella-pw-watch-bench");
  const pid_t extension = extensionProcess.pid();
  auto system = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(extensionProcess.folder()));
  auto sink = std::make_unique<VirtualCameraSinkConnection>(system);
  for (int i = 0; i < 200 && !sink->findDevice(); ++i) std::this_thread::sleep_for(50ms);
  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  std::int64_t sent = 0;
  auto next = std::chrono::steady_clock::now();
  auto sendOne = [&] {
    auto b = pool->createPixelBuffer();
    std::memset(b->baseAddress(0), 40 + int(sent % 150), 64);
    sink->send(b, MediaTime{static_cast<std::int64_t>(monotonicNanoseconds()), 1'000'000'000});
    ++sent;
    next += std::chrono::nanoseconds(1'000'000'000 / 30);
    std::this_thread::sleep_until(next);
  };
  auto sendFor = [&](int frames) {
    for (int i = 0; i < frames; ++i) sendOne();
  };

  pid_t watcher = 0;
  std::unique_ptr<ByteCounter> counter;
  // Frames flow with nobody watching; then the extension's share of them.
  sendFor(60);
  std::uint64_t cpuBefore = processCPUNanoseconds(extension);
  sendFor(90);
  const double unwatchedCPU = double(processCPUNanoseconds(extension) - cpuBefore) / 90;
  const double unwatchedRSS = processStatusKilobytes(extension, "VmRSS") / 1024;

  int pipeFDs[2];
  if (::pipe2(pipeFDs, O_CLOEXEC) == 0) {
    const std::string caps = std::string("video/x-raw,format=") + watched.format + ",width=" + std::to_string(watched.width) +
                             ",height=" + std::to_string(watched.height);
    watcher = spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=OrvellaCameraDevice_UID", "!", caps, "!", "fdsink",
                     "fd=1", "sync=false"},
                    pipeFDs[1]);
    ::close(pipeFDs[1]);
    counter = std::make_unique<ByteCounter>(pipeFDs[0]);
  }
  for (int i = 0; i < 300 && counter && counter->bytes() < 2 * watched.frameBytes(); ++i) sendOne();
  if (!counter || counter->bytes() < 2 * watched.frameBytes()) {
    state.SkipWithError("the watcher received no frames in this format and size");
    for (auto _ : state) {
    }
  } else {
    sendFor(30);
    const std::uint64_t bytesBefore = counter->bytes();
    cpuBefore = processCPUNanoseconds(extension);
    std::int64_t frames = 0;
    for (auto _ : state) {
      sendOne();
      ++frames;
    }
    const double watchedCPU = double(processCPUNanoseconds(extension) - cpuBefore) / double(frames);
    const double watchedRSS = processStatusKilobytes(extension, "VmRSS") / 1024;
    // Of which: the PipeWire buffers (new memory), and the frames' pages read by the copy (the
    // main program's memory, counted again here).
    const double pipewireBuffers = bench::mappedResidentKilobytes(extension, "memfd:pipewire-memfd") / 1024;
    const double framePages = bench::mappedResidentKilobytes(extension, "memfd:orvella-pixels") / 1024;
    const double framesWatched = double(counter->bytes() - bytesBefore) / double(watched.frameBytes());

    // The baseline of this run: one frame copied.
    const double copy = bench::frameCopyNanoseconds1080p();

    state.counters["frames_watched"] = framesWatched;
    state.counters["frames_sent"] = double(frames);
    state.counters["ext_cpu_us_unwatched"] = unwatchedCPU / 1000;
    state.counters["ext_cpu_us_watched"] = watchedCPU / 1000;
    state.counters["watcher_cpu_us"] = (watchedCPU - unwatchedCPU) / 1000;
    state.counters["watcher_cpu_per_frame_copy"] = (watchedCPU - unwatchedCPU) / copy;
    state.counters["frame_copy_us"] = copy / 1000;
    state.counters["ext_rss_mb_unwatched"] = unwatchedRSS;
    state.counters["ext_rss_mb_watched"] = watchedRSS;
    state.counters["watcher_rss_mb"] = watchedRSS - unwatchedRSS;
    state.counters["ext_rss_mb_pipewire_buffers"] = pipewireBuffers;
    state.counters["ext_rss_mb_frame_pages"] = framePages;
  }
  if (watcher > 0) {
    ::kill(watcher, SIGINT);
    ::waitpid(watcher, nullptr, 0);
  }
  counter.reset();
  sink.reset();
  system->disconnectAll();
}
BENCHMARK(BM_PipeWireWatcherCostToTheExtension1080p30)
    ->DenseRange(0, std::size(kFormats) - 1)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvella
