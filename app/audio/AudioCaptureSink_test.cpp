/*
 * Drives AudioCaptureSink synchronously: each capture calls captureOutput as the device thread
 * would, then drain, so handlers and log lines can be checked at once. The fixture sends the log
 * to a per-process file, gives the sink a two-channel ring of its own, and records the latest
 * block's raw samples and every peak.
 */
#include "app/audio/AudioCaptureSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

class AudioCaptureSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = fs::temp_directory_path() / ("orvella-sink-log-" + std::to_string(::getpid()));
    fs::remove(logPath_);
    DebugLog::setPathForTesting(logPath_.string());
    ring_ = std::make_shared<AudioRingBuffer>();
    ring_->configure(2, 16384, 2048);
    sink_.setRing(ring_);
    sink_.setRawSampleHandler([this](const float* s, std::int64_t n) { raw_.assign(s, s + n); });
    sink_.setPeakHandler([this](float p) { peaks_.push_back(p); });
  }
  void TearDown() override {
    DebugLog::flush();  // a line still on its way must not land in the next test's file
    fs::remove(logPath_);
  }

  // The device thread's call, then the capture queue's drain.
  void capture(const AudioSampleBuffer& block) {
    sink_.captureOutput(block);
    sink_.drain();
  }

  std::vector<std::string> logLines() {
    DebugLog::flush();
    std::ifstream in(logPath_);
    std::vector<std::string> out;
    // The first 13 characters of each line are its time stamp.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(13));  // drop the time stamp
    return out;
  }

  fs::path logPath_;
  std::shared_ptr<AudioRingBuffer> ring_;
  AudioCaptureSink sink_;
  std::vector<float> raw_;
  std::vector<float> peaks_;
};

TEST_F(AudioCaptureSinkTest, LogsTheFirstBufferOfEachBuildOnce) {
  AudioSampleBuffer block(48000, {{0.25f, -0.5f, 0.125f}, {0, 0, 0}});
  capture(block);
  capture(block);
  // The second block logs nothing because the first one already set the flag.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"capture sink firing, first buffer frames=3 buffers=2 peak=0.5"}));
  sink_.setLoggedFirstBuffer(false);  // what every engine build does
  capture(block);
  EXPECT_EQ(logLines().size(), 2u);
  // Three blocks of 3 frames each moved the ring's write index to 9.
  EXPECT_EQ(ring_->writeIndex(), 9);
}

TEST_F(AudioCaptureSinkTest, PeakIgnoresNaNAndHandlersSeeChannelZero) {
  AudioSampleBuffer block(48000, {{-0.8f, 0.5f, std::numeric_limits<float>::quiet_NaN()}, {0.9f, 0.9f, 0.9f}});
  capture(block);
  ASSERT_EQ(peaks_.size(), 1u);
  // The NaN is skipped and |-0.8| beats 0.5; channel 1's 0.9 is never looked at.
  EXPECT_FLOAT_EQ(peaks_[0], 0.8f);
  ASSERT_EQ(raw_.size(), 3u);
  EXPECT_EQ(raw_[0], -0.8f);
}

TEST_F(AudioCaptureSinkTest, AnEmptyBlockReachesNothingAndLogsNothing) {
  // frames < 1 returns before the ring, the queues or the first-buffer flag are touched.
  capture(AudioSampleBuffer(48000, {{}, {}}));
  EXPECT_EQ(ring_->writeIndex(), 0);
  EXPECT_TRUE(peaks_.empty());
  EXPECT_FALSE(sink_.loggedFirstBuffer());
}

TEST_F(AudioCaptureSinkTest, AFailedExtractionIsLoggedOnceAndSuppressesTheFiringLine) {
  capture(AudioSampleBuffer::failingExtraction(512, -12731));
  capture(AudioSampleBuffer::failingExtraction(512, -12731));
  capture(AudioSampleBuffer(48000, {{0.1f}, {0.1f}}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"capture sink: ABL extraction failed status=-12731"}));
  // Both failed blocks stopped before the ring, so only the one-frame good block was written, and
  // its firing line was suppressed by the flag the first failure set.
  EXPECT_EQ(ring_->writeIndex(), 1);
}

TEST_F(AudioCaptureSinkTest, AShortBufferIsReadOnlyAsFarAsItHoldsSamples) {
  // 512 frames announced, channel 0 holds 4 samples: the handlers must not read past them.
  AudioSampleBuffer block(48000, {{0.1f, 0.2f, 0.3f, 0.4f}, std::vector<float>(512, 0.05f)}, 512);
  capture(block);
  EXPECT_EQ(raw_.size(), 4u);
  ASSERT_EQ(peaks_.size(), 1u);
  EXPECT_FLOAT_EQ(peaks_[0], 0.4f);
  // The ring still takes all 512 announced frames; only the handlers are limited to the 4 samples
  // held.
  EXPECT_EQ(ring_->writeIndex(), 512);
}

TEST_F(AudioCaptureSinkTest, DoesNothingWithoutARing) {
  // With a null ring captureOutput returns before it sets the flag, so loggedFirstBuffer stays
  // false.
  sink_.setRing(nullptr);
  capture(AudioSampleBuffer(48000, {{0.1f}, {0.1f}}));
  EXPECT_TRUE(peaks_.empty());
  EXPECT_FALSE(sink_.loggedFirstBuffer());
}

}  // namespace
}  // namespace orvella
