/*
 * Tests for VideoPipeline that feed camera samples through captureOutput and check what comes out.
 * A fake segmenter stands in for segmentation, and a fake virtual camera records each sent buffer
 * and its time. The tests check which buffer is sent, when segmentation runs, what the preview
 * shows and which lines are logged. The fixture sends the debug log to its own temporary file.
 * Preview publication only happens when the deterministic loop runs, so tests drain it before
 * counting previews.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include <unistd.h>

#include "app/shell/DebugLog.h"
#include "app/video/LookPreset.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VideoTestFrames.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/FakePersonSegmenter.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using testing::byteAt;

// Keeps every buffer and time passed to send, in order, so tests can check that the camera's own
// buffer was sent by comparing the shared pointers.
struct FakeVirtualCamera : VirtualCameraOutput {
  struct Sent {
    PixelBufferRef buffer;
    MediaTime time;
  };
  std::vector<Sent> sent;
  void send(const PixelBufferRef& buffer, MediaTime time) override { sent.push_back({buffer, time}); }
};

// Builds a sample stamped frame/30 s with a 1/30 s duration and an invalid third time. For
// example, frame 7 gives MediaTime{7, 30}, the time the first test expects to see sent.
VideoSampleBuffer sample(const PixelBufferRef& buffer, std::int64_t frame) {
  return {buffer, MediaTime{frame, 30}, MediaTime{1, 30}, MediaTime::invalid()};
}

// The luma plane is filled row by row through bytesPerRow, so row padding stays untouched. The
// second plane holds interleaved Cb, Cr byte pairs, with planeWidth(1) pairs per row.
PixelBufferRef flatFrame(int w, int h, std::uint8_t y = 120, std::uint8_t cb = 128, std::uint8_t cr = 128) {
  auto f = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
  for (int r = 0; r < h; ++r) std::memset(f->baseAddress(0) + r * f->bytesPerRow(0), y, static_cast<std::size_t>(w));
  for (int r = 0; r < f->planeHeight(1); ++r) {
    for (int x = 0; x < f->planeWidth(1); ++x) {
      f->baseAddress(1)[r * f->bytesPerRow(1) + 2 * x] = cb;
      f->baseAddress(1)[r * f->bytesPerRow(1) + 2 * x + 1] = cr;
    }
  }
  return f;
}

// Only width and height are compared, not the format. Plane 1 is scanned over planeWidth * 2 bytes
// because each of its samples is a Cb, Cr pair, and row padding is never read.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < a.planeHeight(p); ++y)
      for (int x = 0; x < a.planeWidth(p) * (p + 1); ++x)
        if (byteAt(a, p, x, y) != byteAt(b, p, x, y)) return false;
  return true;
}

class VideoPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes apart. The file is removed first so
    // that logLines sees only this test's output.
    logPath_ = fs::temp_directory_path() / ("orvella-pipeline-" + std::to_string(::getpid()) + ".log");
    fs::remove(logPath_);
    DebugLog::setPathForTesting(logPath_.string());
    camera_ = std::make_shared<FakeVirtualCamera>();
  }
  void TearDown() override {
    DebugLog::flush();
    fs::remove(logPath_);
  }

  // A pipeline with a fake segmenter (person in the middle) and, when asked, the real watermark.
  std::shared_ptr<VideoPipeline> make(bool withWatermark, bool watermarkOn) {
    // The pipeline takes ownership of the segmenter, so only a raw pointer is kept for the request
    // counters. It stays valid while the pipeline returned by make lives.
    auto seg = std::make_unique<FakePersonSegmenter>(64, 36, testing::personMaskValue);
    segmenter_ = seg.get();
    // Watermark::make() can yield nothing when no font is available, so withWatermark does not
    // guarantee a watermark.
    auto p = VideoPipeline::create(std::move(seg), withWatermark ? Watermark::make() : std::nullopt);
    p->setWatermarkEnabled(watermarkOn);
    p->setVirtualCamera(camera_);
    // Counts every published preview. The lambda captures the fixture, so the pipeline must not
    // outlive the test.
    p->setPreviewImageChanged([this] { ++previewChanges_; });
    return p;
  }

  std::vector<std::string> logLines() {
    // Flushed first, so lines still buffered by DebugLog reach the file before it is read.
    DebugLog::flush();
    std::ifstream in(logPath_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Work queued for the main queue runs only when a test advances or drains this loop.
  rt::DeterministicLoop loop_;
  fs::path logPath_;
  std::shared_ptr<FakeVirtualCamera> camera_;
  FakePersonSegmenter* segmenter_ = nullptr;
  int previewChanges_ = 0;
};

// At default adjustments the camera's own buffer goes out untouched. No pool buffer is made and
// the segmenter is never asked.
TEST_F(VideoPipelineTest, AtDefaultsWithoutWatermarkTheCameraBufferItselfIsSent) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  auto frame = testing::testFrame(64, 36);
  pipeline->captureOutput(sample(frame, 7));
  ASSERT_EQ(camera_->sent.size(), 1u);
  EXPECT_EQ(camera_->sent[0].buffer, frame);
  EXPECT_EQ(camera_->sent[0].time, (MediaTime{7, 30}));
  EXPECT_FALSE(pipeline->hasBufferPool());
  EXPECT_EQ(segmenter_->requestCount(), 0);
}

TEST_F(VideoPipelineTest, TheWatermarkIsRenderedIntoAPoolBufferAtTheBottomRight) {
  auto pipeline = make(true, true);
  auto probe = Watermark::make();
  // A second watermark is made only to read its placement rectangle. Without a font there is
  // nothing to compare against.
  if (!probe) GTEST_SKIP() << "no font to draw the watermark with";
  pipeline->setSendToVirtualCamera(true);
  const int w = 320, h = 180;
  // A flat luma of 60 means any luma byte other than 60 is watermark ink.
  auto frame = flatFrame(w, h, 60);
  pipeline->captureOutput(sample(frame, 1));
  ASSERT_EQ(camera_->sent.size(), 1u);
  const PixelBufferRef& out = camera_->sent[0].buffer;
  EXPECT_NE(out, frame);
  EXPECT_EQ(pipeline->poolDimensions(), std::make_pair(w, h));
  // For 320x180 the rectangle ends at x 302 and y 162, which is 18 pixels in from the right and
  // bottom edges.
  const PixelRect at = probe->placement(w, h);
  EXPECT_EQ(at.maxX(), w - 18);
  EXPECT_EQ(at.maxY(), h - 18);
  int changed = 0;
  // The box starts empty at (w, h) with zero size, so the first changed pixel replaces it. Each
  // later pixel only widens the min/max bounds.
  PixelRect ink{w, h, 0, 0};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (byteAt(*out, 0, x, y) == 60) continue;
      ++changed;
      ASSERT_TRUE(at.contains(x, y)) << x << "," << y;
      ink = {std::min(ink.x, x), std::min(ink.y, y), std::max(ink.maxX(), x + 1) - std::min(ink.x, x),
             std::max(ink.maxY(), y + 1) - std::min(ink.y, y)};
    }
  }
  // More than 200 changed bytes shows that text was actually drawn, not a stray pixel.
  EXPECT_GT(changed, 200);
  // The text lies inside its own 8-pixel margin, towards the bottom right.
  EXPECT_GT(ink.maxX(), at.maxX() - 16);
  EXPECT_GT(ink.maxY(), at.maxY() - 16);
  // The ink's left edge stays at least 2 pixels inside the rectangle.
  EXPECT_GE(ink.x, at.x + 2);
}

TEST_F(VideoPipelineTest, BackgroundOnlyValuesWithoutABackgroundPassAreRenderedUnchanged) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments a;
  a.backgroundAmount = 0.9;  // style none: no background pass, yet not the defaults
  a.vignette = -0.2;         // no vignette stage
  pipeline->setAdjustments(a);
  auto frame = testing::testFrame(63, 35);
  pipeline->captureOutput(sample(frame, 1));
  ASSERT_EQ(camera_->sent.size(), 1u);
  // The output is a different buffer because the values differ from the defaults, yet its pixels
  // are identical because no stage acts on them.
  EXPECT_NE(camera_->sent[0].buffer, frame);
  EXPECT_TRUE(samePixels(*camera_->sent[0].buffer, *frame));
  EXPECT_EQ(segmenter_->requestCount(), 0);
}

TEST_F(VideoPipelineTest, EveryFrameNeedingTheBackgroundPassSegmentsTheCameraBuffer) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments a;
  // The preset at index 4 changes the picture, so a segmenter handed the looked buffer would fail
  // the pointer check below.
  LookPreset::builtIn()[4].applyTo(a);  // a look, so the segmented buffer differs from the looked one
  a.backgroundStyle = BackgroundStyle::blur;
  a.backgroundHue = 200;  // hue alone is not why: the amount 0.6 is
  pipeline->setAdjustments(a);
  for (int i = 0; i < 3; ++i) {
    auto frame = testing::testFrame(64, 36);
    pipeline->captureOutput(sample(frame, i));
    // The segmenter receives the camera's buffer itself, compared by pointer identity.
    EXPECT_EQ(segmenter_->lastFrame(), frame.get());
  }
  EXPECT_EQ(segmenter_->requestCount(), 3);
  EXPECT_EQ(pipeline->personMaskCount(), 3);

  // Without sending only the previewed frames are processed.
  pipeline->setSendToVirtualCamera(false);
  // Frames 3 to 6 are four frames, of which only two are previewed. Segmentation therefore rises
  // from 3 to 5, which shows only previewed frames are processed.
  for (int i = 3; i < 7; ++i) pipeline->captureOutput(sample(testing::testFrame(64, 36), i));
  EXPECT_EQ(segmenter_->requestCount(), 5);
  EXPECT_EQ(pipeline->personMaskCount(), 5);
}

TEST_F(VideoPipelineTest, AFailedSegmentationPassesTheFrameWithoutTheBackgroundPass) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments a;
  a.backgroundStyle = BackgroundStyle::bokeh;
  a.backgroundTint = 1;
  pipeline->setAdjustments(a);
  segmenter_->setFailing(true);
  auto frame = testing::testFrame(64, 36);
  pipeline->captureOutput(sample(frame, 1));
  ASSERT_EQ(camera_->sent.size(), 1u);
  EXPECT_TRUE(samePixels(*camera_->sent[0].buffer, *frame));
  EXPECT_EQ(pipeline->personMaskCount(), 0) << "a failed request makes no mask";
}

TEST_F(VideoPipelineTest, LogsTheFirstFrameAndEvery900thWithTheSendFlagOfThatMoment) {
  auto pipeline = make(false, false);
  auto frame = flatFrame(8, 4);
  // A sample with no image buffer is ignored entirely and does not advance frameCounter.
  pipeline->captureOutput(VideoSampleBuffer{});  // no image: not counted
  for (int n = 1; n <= 1801; ++n) {
    // The flag changes just before frame 1800, so that frame's line reports true while the line
    // for frame 900 still reports false.
    if (n == 1800) pipeline->setSendToVirtualCamera(true);
    pipeline->captureOutput(sample(frame, n));
  }
  loop_.runUntilIdle();
  EXPECT_EQ(pipeline->frameCounter(), 1801);
  std::vector<std::string> lines;
  for (const auto& l : logLines())
    if (l.find("pipeline:") != std::string::npos) lines.push_back(l.substr(l.find("pipeline:")));
  const std::vector<std::string> expected{"pipeline: frame 1, sendToVirtualCamera=false",
                                          "pipeline: frame 900, sendToVirtualCamera=false",
                                          "pipeline: frame 1800, sendToVirtualCamera=true"};
  EXPECT_EQ(lines, expected);
  // Of 1801 counted frames, every second one is previewed: 1800 / 2 = 900.
  EXPECT_EQ(previewChanges_, 900);
}

TEST_F(VideoPipelineTest, PreviewsEverySecondFrameHalvedOnlyWhenWiderThan1300) {
  auto pipeline = make(false, false);
  struct Case {
    int w, h, previewW, previewH;
  } cases[] = {{1302, 4, 651, 2}, {1301, 4, 651, 2}, {1300, 4, 1300, 4}, {63, 35, 63, 35}};
  for (const auto& c : cases) {
    const int before = previewChanges_;
    // Each case sends two frames, so exactly one of them is a previewed frame, whatever the
    // counter's parity left by the previous case.
    pipeline->captureOutput(sample(flatFrame(c.w, c.h), 1));
    loop_.runUntilIdle();
    pipeline->captureOutput(sample(flatFrame(c.w, c.h), 2));
    // The preview callback is posted to the main queue, so it has not run before the loop is
    // drained.
    EXPECT_EQ(previewChanges_, before) << "published on the main queue only";
    loop_.runUntilIdle();
    EXPECT_EQ(previewChanges_, before + 1);
    EXPECT_EQ(pipeline->previewImage().width(), c.previewW) << c.w;
    EXPECT_EQ(pipeline->previewImage().height(), c.previewH) << c.w;
  }
  // The preview shows the processed picture even while nothing is sent.
  VideoAdjustments noir;
  LookPreset::builtIn()[4].applyTo(noir);
  pipeline->setAdjustments(noir);
  // Cb 90 and Cr 170 give a strongly coloured pixel, so a grey result can only come from the look.
  pipeline->captureOutput(sample(flatFrame(32, 18, 120, 90, 170), 1));
  pipeline->captureOutput(sample(flatFrame(32, 18, 120, 90, 170), 2));
  loop_.runUntilIdle();
  const std::uint8_t* p = pipeline->previewImage().pixel(16, 9);
  EXPECT_NEAR(p[0], p[2], 1);  // grey: blue equals red
  // Sending was never turned on in this test, so processing happened for the preview alone.
  EXPECT_TRUE(camera_->sent.empty());
}

TEST_F(VideoPipelineTest, ANewFrameSizeWhileSendingReplacesThePool) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments a;
  // The preset forces a processed pool buffer, so the pool's size can be checked.
  LookPreset::builtIn()[2].applyTo(a);
  pipeline->setAdjustments(a);
  pipeline->captureOutput(sample(testing::testFrame(64, 36), 1));
  EXPECT_EQ(pipeline->poolDimensions(), std::make_pair(64, 36));
  pipeline->captureOutput(sample(testing::testFrame(96, 54), 2));
  ASSERT_EQ(camera_->sent.size(), 2u);
  EXPECT_EQ(camera_->sent[1].buffer->width(), 96);
  EXPECT_EQ(camera_->sent[1].buffer->height(), 54);
  EXPECT_EQ(pipeline->poolDimensions(), std::make_pair(96, 54));
}

TEST_F(VideoPipelineTest, WithoutTheVirtualCameraFramesAreProcessedAndPreviewedButNotSent) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments a;
  LookPreset::builtIn()[1].applyTo(a);
  pipeline->setAdjustments(a);
  // Drops the fixture's only reference to the fake camera before any frame arrives.
  camera_.reset();
  for (int n = 1; n <= 4; ++n) pipeline->captureOutput(sample(testing::testFrame(64, 36), n));
  loop_.runUntilIdle();
  EXPECT_EQ(pipeline->frameCounter(), 4);
  // Four frames give two previews, one for every second frame.
  EXPECT_EQ(previewChanges_, 2);
  // With nothing sent, no pool buffer is ever allocated.
  EXPECT_FALSE(pipeline->hasBufferPool());
}

TEST_F(VideoPipelineTest, HostileAdjustmentsRenderAsTheirClampedValues) {
  auto pipeline = make(false, false);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments hostile;
  hostile.temperature = 0;
  hostile.gamma = -1;
  hostile.sharpness = 99;
  hostile.vignette = 1e9;
  hostile.backgroundStyle = BackgroundStyle::blur;
  hostile.backgroundAmount = 1e12;
  hostile.backgroundTint = 0.5;
  hostile.backgroundHue = std::numeric_limits<double>::quiet_NaN();
  hostile.backgroundBrightness = -7;
  auto frame = testing::testFrame(64, 36);
  pipeline->setAdjustments(hostile);
  pipeline->captureOutput(sample(frame, 1));
  // The same frame is rendered again with values clamped beforehand. Identical output shows the
  // pipeline clamps NaN and out-of-range values itself.
  pipeline->setAdjustments(hostile.clampedToSliderRanges());
  pipeline->captureOutput(sample(frame, 2));
  ASSERT_EQ(camera_->sent.size(), 2u);
  EXPECT_TRUE(samePixels(*camera_->sent[0].buffer, *camera_->sent[1].buffer));
  // The clamped values still change the picture, so the comparison is not trivially between two
  // untouched copies.
  EXPECT_FALSE(samePixels(*camera_->sent[0].buffer, *frame));
}

}  // namespace
}  // namespace orvella
