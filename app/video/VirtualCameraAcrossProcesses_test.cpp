// The virtual camera as the program runs it: the extension is its own process, activated and
// kept running by the system-extension host; the main program feeds its sink over the socket and
// another application watches. Frames are small, waits short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/DebugLog.h"
#include "app/video/CameraExtensionProcess.h"
#include "app/video/VirtualCameraSinkConnection.h"
#include "platform/mediaio/MediaIOSocketConnector.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::CameraExtensionProcess;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return CameraExtensionProcess::waitFor(done, limit);
}

// Another application reading "Orvella Camera": remembers what arrived, lets the frames go.
class Watcher {
 public:
  explicit Watcher(const fs::path& folder) : system_(MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(folder))) {}
  ~Watcher() { system_->disconnectAll(); }

  bool start() {
    for (auto device : system_->devices()) {
      if (system_->stringProperty(device, MediaIOProperty::deviceUID) != "OrvellaCameraDevice_UID") continue;
      auto stream = system_->streams(device).at(0);
      auto holder = std::make_shared<std::weak_ptr<MediaIOBufferQueue>>();
      if (system_->copyBufferQueue(stream, [this, holder] { take(holder->lock()); }, queue_) != kMediaIONoError) return false;
      *holder = queue_;
      return system_->startStream(device, stream) == kMediaIONoError;
    }
    return false;
  }
  struct Seen {
    std::uint8_t marker;
    ino_t inode;
    MediaTime pts;
    int width;
  };
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void take(const std::shared_ptr<MediaIOBufferQueue>& q) {
    if (!q) return;
    while (auto s = q->dequeue()) {
      struct stat st {};
      ::fstat(s->imageBuffer->fd(), &st);
      std::lock_guard lock(mutex_);
      seen_.push_back({s->imageBuffer->baseAddress(0)[0], st.st_ino, s->presentationTimeStamp, s->imageBuffer->width()});
    }
  }
  std::shared_ptr<MediaIOSystem> system_;
  std::shared_ptr<MediaIOBufferQueue> queue_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST(VirtualCameraAcrossProcesses, FramesReachAWatcherAndTheSinkReconnectsAfterTheExtensionIsKilled) {
  CameraExtensionProcess extension("vcam-proc");
  const fs::path mediaio = extension.mediaioFolder();
  DebugLog::setPathForTesting((extension.root() / "debug.log").string());
  auto host = extension.host();
  ASSERT_EQ(extension.activate(), "");

  auto system = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(mediaio));
  VirtualCameraSinkConnection sink(system);
  std::mutex reportsMutex;
  std::vector<bool> reports;
  sink.setConnectionChanged([&](bool v) {
    std::lock_guard lock(reportsMutex);
    reports.push_back(v);
  });
  ASSERT_TRUE(waitFor([&] { return sink.findDevice().has_value(); }, 10s)) << "the extension never published its devices";
  EXPECT_EQ(sink.matchedDeviceUID(), "OrvellaCameraFeeder_UID");
  EXPECT_EQ(sink.cameraDeviceIsRunningSomewhere(), false);

  auto watcher = std::make_unique<Watcher>(mediaio);
  ASSERT_TRUE(watcher->start());
  EXPECT_EQ(sink.cameraDeviceIsRunningSomewhere(), true) << "running somewhere while a client reads";

  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 640, 480);
  std::map<std::uint8_t, ino_t> sentInodes;
  auto sendFrames = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      auto b = pool->createPixelBuffer();
      b->baseAddress(0)[0] = static_cast<std::uint8_t>(i);
      struct stat st {};
      ::fstat(b->fd(), &st);
      sentInodes[static_cast<std::uint8_t>(i)] = st.st_ino;
      sink.send(b, MediaTime::fromSeconds(1000 + i));
      std::this_thread::sleep_for(15ms);
    }
  };
  auto framesFromSink = [&](const std::vector<Watcher::Seen>& seen) {
    std::vector<Watcher::Seen> out;
    for (const auto& s : seen) {
      if (s.width == 640) out.push_back(s);  // placeholders are 1920 wide
    }
    return out;
  };
  // The first frame finds no connection: it only asks for one (made off the frame path) and is
  // dropped.
  sink.send(pool->createPixelBuffer(), MediaTime::fromSeconds(1000));
  ASSERT_TRUE(waitFor([&] { return sink.isConnected(); }, 5s));
  sendFrames(1, 10);
  ASSERT_TRUE(waitFor([&] { return framesFromSink(watcher->seen()).size() == 10; }, 3s));
  auto got = framesFromSink(watcher->seen());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].marker, i + 1) << "in order";
    EXPECT_EQ(got[i].inode, sentInodes[got[i].marker]) << "the very memory the main program filled";
    // Restamped with the extension's host time (one monotonic clock for both processes).
    EXPECT_NEAR(got[i].pts.seconds(), hostTimeNow().seconds(), 3.0);
    EXPECT_NE(got[i].pts, MediaTime::fromSeconds(1000 + got[i].marker));
  }
  // Every buffer comes back to the main program's pool once the watcher has let it go.
  EXPECT_TRUE(waitFor(
      [&] {
        const std::size_t before = pool->allocatedCount();
        std::vector<PixelBufferRef> all;
        for (std::size_t i = 0; i < before; ++i) all.push_back(pool->createPixelBuffer());
        return pool->allocatedCount() == before;
      },
      3s));

  // The extension's process dies; the host starts it again and the sink finds it.
  const pid_t first = host->supervisor().processID("dev.tessaly.orvella.cameraext").value_or(0);
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  watcher.reset();
  int next = 20;
  ASSERT_TRUE(waitFor(
      [&] {
        sendFrames(next++, 1);
        return sink.isConnected() && host->supervisor().processID("dev.tessaly.orvella.cameraext").value_or(first) != first;
      },
      10s));
  {
    std::lock_guard lock(reportsMutex);
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
  }
  watcher = std::make_unique<Watcher>(mediaio);
  ASSERT_TRUE(watcher->start());
  const int resumeFrom = next + 1;
  sendFrames(resumeFrom, 5);
  EXPECT_TRUE(waitFor([&] { return !framesFromSink(watcher->seen()).empty(); }, 3s));
  for (const auto& s : framesFromSink(watcher->seen())) EXPECT_GE(s.marker, resumeFrom);

  watcher.reset();
  system->disconnectAll();
  DebugLog::flush();
}

}  // namespace
}  // namespace orvella
