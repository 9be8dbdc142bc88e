/*
 * Tests MeterTap with hand-built stereo buffers whose channel 1 is the negation of channel 0. The
 * cases cover decibel levels and their −120 floor, skipped empty and integer buffers, and the
 * spectrum's minimum frame count. They also cover monitor-ring feeding, the mic check's processed
 * take, and the log line written once per build.
 */
#include "app/audio/MeterTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/audio/MicCheck.h"
#include "app/shell/DebugLogCapture.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

class MeterTapTest : public ::testing::Test {
 protected:
  // Two channels, to match the stereo buffers the tap writes into the ring.
  void SetUp() override { monitorRing->configure(2, 32768, 12000); }
  // A stereo buffer whose channel 0 holds `left` and channel 1 its negation.
  static std::unique_ptr<AudioPCMBuffer> buffer(const std::vector<float>& left) {
    auto b = std::make_unique<AudioPCMBuffer>(AudioFormat::standard(48000, 2),
                                              static_cast<std::uint32_t>(left.size()));
    b->setFrameLength(static_cast<std::uint32_t>(left.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
      b->floatChannelData()[0][i] = left[i];
      b->floatChannelData()[1][i] = -left[i];
    }
    return b;
  }
  rt::DeterministicLoop loop;
  testing::DebugLogCapture log{"meter-tap"};
  std::shared_ptr<AudioRingBuffer> monitorRing = std::make_shared<AudioRingBuffer>();
  std::shared_ptr<MicCheck> micCheck = std::make_shared<MicCheck>(AudioHardware::create());
  MeterTap tap{monitorRing, micCheck};
};

TEST_F(MeterTapTest, LevelsInDecibelsWithAFloorOfMinus120) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float levelDB;
    float peakDB;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"silence", std::vector<float>(2048, 0.0f), -120, -120},
      {"square at 0.5", std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f}, 20 * std::log10(0.5f), 20 * std::log10(0.5f)},
      {"one loud sample", std::vector<float>{0, 0, 0, -0.8f}, 20 * std::log10(0.4f), 20 * std::log10(0.8f)},
      {"a NaN never raises the peak", std::vector<float>{0.1f, nan, 0.2f}, -120, 20 * std::log10(0.2f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = tap.process(*buffer(c.samples));
    ASSERT_TRUE(reading);
    EXPECT_NEAR(reading->levelDB, c.levelDB, 1e-4);
    EXPECT_NEAR(reading->peakDB, c.peakDB, 1e-4);
  }
}

TEST_F(MeterTapTest, ABufferWithoutFramesOrFloatDataIsSkipped) {
  EXPECT_FALSE(tap.process(*buffer({})));
  // An int16 buffer is expected to carry no float channel data, so process returns none even with
  // 16 frames.
  AudioPCMBuffer integers(AudioFormat{48000, 2, false, AudioCommonFormat::int16}, 16);
  integers.setFrameLength(16);
  EXPECT_FALSE(tap.process(integers));
}

TEST_F(MeterTapTest, TheSpectrumNeedsAtLeast1024Frames) {
  // 512 frames yield no spectrum bands, while 2048 frames do.
  EXPECT_FALSE(tap.process(*buffer(std::vector<float>(512, 0.1f)))->bands);
  EXPECT_TRUE(tap.process(*buffer(std::vector<float>(2048, 0.1f)))->bands);
}

TEST_F(MeterTapTest, FeedsTheMonitorRingOnlyWhenAskedAndBothChannels) {
  tap.process(*buffer(std::vector<float>(256, 0.25f)));
  // While feedsMonitor is off nothing reaches the ring. Its write index counts frames, so it reads
  // 256 after one buffer.
  EXPECT_EQ(monitorRing->writeIndex(), 0);
  tap.setFeedsMonitor(true);
  tap.process(*buffer(std::vector<float>(256, 0.25f)));
  EXPECT_EQ(monitorRing->writeIndex(), 256);
  std::vector<float> l(256), r(256);
  AudioBufferList list;
  list.numberBuffers = 2;
  list.buffers[0].data = l.data();
  list.buffers[1].data = r.data();
  // Reading both channels back shows that channel 1's negated samples were copied too, not only
  // channel 0.
  monitorRing->read(&list, 256);
  EXPECT_EQ(l[100], 0.25f);
  EXPECT_EQ(r[100], -0.25f);
}

TEST_F(MeterTapTest, HandsChannelZeroToTheMicChecksProcessedTake) {
  micCheck->record();
  tap.process(*buffer(std::vector<float>(2048, 0.25f)));
  // Only the processed take holds samples; without them the check would return to idle.
  micCheck->stopRecording();
  // recorded rather than idle shows the tap's channel-0 samples reached the processed take.
  EXPECT_EQ(micCheck->state(), MicCheck::State::recorded);
}

TEST_F(MeterTapTest, LogsTheFirstBufferOfEachBuildOnce) {
  tap.process(*buffer(std::vector<float>(2048, 0.0f)));
  tap.process(*buffer(std::vector<float>(2048, 0.5f)));
  // Clearing the flag mirrors a new engine build, so the next buffer logs again.
  tap.setLoggedFirstBuffer(false);
  tap.process(*buffer(std::vector<float>{0.5f, -0.5f}));
  // The 0.5 buffer in between logs nothing because the flag was already set. −6.0206003 is
  // 20·log10(0.5), for both RMS and peak of the ±0.5 pair.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                            "process tap firing, first buffer frames=2048 rms=-120.0 peak=-120.0",
                            "process tap firing, first buffer frames=2 rms=-6.0206003 peak=-6.0206003",
                        }));
}

}  // namespace
}  // namespace orvella
