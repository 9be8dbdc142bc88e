/*
 * Sends 400 frames through the pipeline on one thread while the test thread keeps changing the
 * adjustments, the sending flag and the watermark flag. It then checks the counts that hold for
 * any interleaving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "app/shell/DebugLog.h"
#include "app/video/LookPreset.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VideoTestFrames.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/FakePersonSegmenter.h"

namespace orvella {
namespace {

// One worker thread: the row bands run on the capture thread itself, so the sanitiser sees every
// access (the shared pool's threads are not instrumented).
const bool kSingleWorker = [] {
  cv::setNumThreads(1);
  return true;
}();

// Counts the frames sent and records any frame that is null or not the 24 by 16 size of the test
// frames.
struct CountingCamera : VirtualCameraOutput {
  std::atomic<int> sent{0};
  std::atomic<int> wrongSize{0};
  void send(const PixelBufferRef& buffer, MediaTime) override {
    ++sent;
    if (!buffer || buffer->width() != 24 || buffer->height() != 16) ++wrongSize;
  }
};

TEST(VideoPipelineConcurrency, SettingsChangeFromAnotherThreadWhileFramesFlow) {
  ASSERT_TRUE(kSingleWorker);
  const auto log = std::filesystem::temp_directory_path() / ("orvella-pipeline-mt-" + std::to_string(::getpid()) + ".log");
  DebugLog::setPathForTesting(log.string());
  rt::DeterministicLoop loop;
  auto camera = std::make_shared<CountingCamera>();
  auto pipeline = VideoPipeline::create(std::make_unique<FakePersonSegmenter>(16, 9, testing::personMaskValue),
                                        std::nullopt);
  pipeline->setVirtualCamera(camera);
  std::atomic<int> previews{0};
  pipeline->setPreviewImageChanged([&] { ++previews; });

  constexpr int kFrames = 400;
  std::atomic<bool> done{false};
  std::thread capture([&] {
    auto frame = testing::testFrame(24, 16);
    for (int n = 0; n < kFrames; ++n) pipeline->captureOutput({frame, MediaTime{n, 30}, {}, {}});
    done = true;
  });

  // The three values are the defaults (the untouched path), Golden Hour, and a bokeh background
  // whose tint of 0.5 needs the background pass with a mask.
  VideoAdjustments looks[3];
  LookPreset::builtIn()[2].applyTo(looks[1]);
  looks[2].backgroundStyle = BackgroundStyle::bokeh;
  looks[2].backgroundTint = 0.5;
  for (int i = 0; !done; ++i) {
    pipeline->setAdjustments(looks[i % 3]);
    pipeline->setSendToVirtualCamera(i % 4 != 0);
    pipeline->setWatermarkEnabled(i % 5 == 0);
    EXPECT_LE(pipeline->adjustments().contrast, 1.04);
    // Runs the preview hops that the capture thread posted to the main queue.
    loop.runUntilIdle();
  }
  capture.join();
  loop.runUntilIdle();

  EXPECT_EQ(pipeline->frameCounter(), kFrames);
  // Every even frame has either the camera buffer or a rendered one to show, so exactly half the
  // frames publish a preview.
  EXPECT_EQ(previews.load(), kFrames / 2);
  // Sending is off on every fourth iteration, so only an upper bound holds.
  EXPECT_LE(camera->sent.load(), kFrames);
  EXPECT_EQ(camera->wrongSize.load(), 0);
  EXPECT_EQ(pipeline->previewImage().width(), 24);
  DebugLog::flush();
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace orvella
