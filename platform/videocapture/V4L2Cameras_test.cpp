/*
 * Tests the V4L2 camera list in two ways. First, a fake device folder holding entries that are not
 * cameras must give an empty list, both at creation and after a rescan, and the watcher thread
 * must end when the list is destroyed. Second, a real webcam, when one is present, must stream
 * frames of the requested size and stop calling back once its stream is destroyed.
 */
#include "platform/videocapture/V4L2Cameras.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace orvella {
namespace {

namespace fs = std::filesystem;

TEST(V4L2Cameras, NodesThatAreNoCamerasAreNotListedAndTheWatcherStopsCleanly) {
  // The process ID in the folder name keeps concurrent runs apart, and remove_all clears anything
  // left by an earlier run.
  const fs::path dev = fs::temp_directory_path() / ("orvella-dev-" + std::to_string(::getpid()));
  fs::remove_all(dev);
  fs::create_directories(dev);
  // A character device that answers no V4L2 query, a plain file, and names that are no video nodes.
  fs::create_symlink("/dev/null", dev / "video0");
  std::ofstream(dev / "video1") << "not a device";
  std::ofstream(dev / "videoX") << "";
  fs::create_symlink("/dev/null", dev / "media0");
  {
    // Watching is on, so leaving this scope destroys a list with a running watcher thread; the
    // test finishes only if that destruction returns.
    auto cameras = V4L2Cameras::create({dev, dev / "sys", true});
    EXPECT_TRUE(cameras->devices().empty());
    fs::create_symlink("/dev/null", dev / "video2");
    // The node added after creation is seen through this rescan, and since /dev/null answers no
    // V4L2 query it stays unlisted.
    cameras->rescan();
    EXPECT_TRUE(cameras->devices().empty());
  }
  fs::remove_all(dev);
}

// Needs a webcam: films a few frames from the first V4L2 camera at its smallest size.
TEST(V4L2Cameras, RealCameraDeliversFramesOfTheAskedSizeUntilTheStreamIsDestroyed) {
  auto cameras = V4L2Cameras::create({"/dev", "/sys", false});
  const auto devices = cameras->devices();
  if (devices.empty()) GTEST_SKIP() << "no V4L2 video capture camera on this machine";
  const auto& camera = devices.front();
  ASSERT_FALSE(camera->formats().empty());
  const VideoCaptureFormat format = camera->formats().front();
  std::atomic<int> frames{0};
  std::atomic<int> wrongSize{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> afterDestroy{0};
  VideoCaptureStreamCallbacks callbacks;
  callbacks.frame = [&](const VideoSampleBuffer& sample) {
    if (destroyed) ++afterDestroy;
    if (!sample.imageBuffer || sample.imageBuffer->width() != format.width ||
        sample.imageBuffer->height() != format.height ||
        sample.imageBuffer->format() != PixelFormat::yuv420BiPlanarVideoRange) {
      ++wrongSize;
    }
    ++frames;
  };
  std::string error;
  auto stream = camera->startStream(format, std::move(callbacks), error);
  if (!stream) GTEST_SKIP() << camera->localizedName() << " cannot stream here: " << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (frames < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stream.reset();
  // This is set only after reset has returned, so any frame counted in afterDestroy was delivered
  // after destruction.
  destroyed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(frames.load(), 3) << camera->localizedName();
  EXPECT_EQ(wrongSize.load(), 0);
  EXPECT_EQ(afterDestroy.load(), 0);
  EXPECT_EQ(camera->activeFormat(), format);
}

}  // namespace
}  // namespace orvella
