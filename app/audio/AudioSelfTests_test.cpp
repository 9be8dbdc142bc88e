// The audio self-tests on the simulated platform: the hum-filter test's offline renders, and the
// loopback test through the real driver loaded by the audio-server host.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "app/audio/HumFilterSelfTest.h"
#include "app/audio/TestTone.h"
#include "app/audio/VirtualMicHostFixture.h"
#include "app/audio/VirtualMicSelfTest.h"
#include "app/shell/DebugLogCapture.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"

namespace orvella {
namespace {

// "…buffers=12 peak=0.2500…" → {12, 0.25}
std::pair<int, double> bufferCountAndPeak(const std::string& line) {
  // Returns {-1, -1} when the line has no "buffers=N peak=X" part. A malformed result line then
  // fails the later count and peak checks instead of throwing in stoi.
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("buffers=(\\d+) peak=([0-9.]+)"))) return {-1, -1};
  return {std::stoi(m[1]), std::stod(m[2])};
}

// Renders 4800 frames (0.1 s at 48000 Hz) of the tone offline through the main mixer. It then
// checks channel equality, the peak and the period count on the raw samples.
TEST(TestToneTest, IsA440HzSineOfAQuarterOnEveryChannel) {
  AudioEngine engine(AudioHardware::create());
  const auto format = AudioFormat::standard(48000, 2);
  auto tone = TestTone::sourceNode(format);
  engine.attach(tone);
  engine.connect(tone, engine.mainMixerNode(), format);
  ASSERT_FALSE(engine.enableManualRenderingMode(ManualRenderingMode::offline, format, 4800));
  ASSERT_FALSE(engine.start());
  AudioPCMBuffer buffer(format, 4800);
  ASSERT_EQ(engine.renderOffline(4800, buffer), ManualRenderingStatus::success);
  const float* left = buffer.floatChannelData()[0];
  const float* right = buffer.floatChannelData()[1];
  int upwardCrossings = 0;
  float peak = 0;
  for (int i = 0; i < 4800; ++i) {
    ASSERT_EQ(left[i], right[i]);
    peak = std::max(peak, std::fabs(left[i]));
    // Only a step from negative to non-negative counts, so the zero at sample 0 starts a period
    // without being counted as a crossing.
    if (i > 0 && left[i - 1] < 0 && left[i] >= 0) ++upwardCrossings;
  }
  EXPECT_EQ(left[0], 0.0f) << "starts at phase 0";
  EXPECT_NEAR(peak, 0.25f, 1e-4f);
  EXPECT_EQ(upwardCrossings, 43) << "44 periods of 440 Hz in 0.1 s, the first starting at the first sample";
}

TEST(HumFilterSelfTestTest, LogsFiveVariantsInOrderWithTheToneComingThrough) {
  testing::DebugLogCapture log("humtest");
  HumFilterSelfTest::run();
  const auto lines = log.lines();
  // There is one log line per variant. An extra or missing line stops the test before the per-line
  // checks.
  ASSERT_EQ(lines.size(), 5u);
  // The peak must be printed with exactly four decimals, which the exact comparison of the first
  // line below also relies on.
  const std::regex shape("humtest (\\w+): peak=(\\d\\.\\d{4}) \\(source tone 0\\.25\\)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    // Lines must come in the order of kVariants, not merely contain each name.
    EXPECT_EQ(m[1], HumFilterSelfTest::kVariants[i]);
    // 440 Hz lies well above the 70 Hz high pass and beside the notches (the nearest is 300 Hz).
    EXPECT_NEAR(std::stod(m[2]), 0.25, 0.02) << lines[i];
  }
  EXPECT_EQ(lines[0], "humtest allBypassed: peak=0.2500 (source tone 0.25)");
}

TEST(HumFilterSelfTestTest, AnUnknownVariantRendersLikeTheFullFilter) {
  // An unrecognised variant name must render the same peak as "full". The second check keeps this
  // from passing merely because every variant gives one peak.
  EXPECT_EQ(HumFilterSelfTest::renderPeak("mystery"), HumFilterSelfTest::renderPeak("full"));
  EXPECT_NE(HumFilterSelfTest::renderPeak("full"), HumFilterSelfTest::renderPeak("allBypassed"));
}

class VirtualMicSelfTestTest : public ::testing::Test {
 protected:
  // A device the tone can be played into that loops nothing back.
  std::shared_ptr<SimulatedAudioDevice> addSpeakers() {
    SimulatedDeviceConfig speakers;
    speakers.name = "Speakers";
    speakers.uid = "Speakers_UID";
    speakers.outputChannels = 2;
    return sim_.addDevice(speakers);
  }

  testing::DebugLogCapture log_{"selftest"};
  rt::DeterministicLoop loop_;
  // Declared before sim_, so it is built first: members initialise in declaration order, and sim_
  // is built from hardware_.
  std::shared_ptr<AudioHardware> hardware_ = AudioHardware::create();
  SimulatedAudioHardware sim_{hardware_};
};

TEST_F(VirtualMicSelfTestTest, BothPhasesHearTheToneThroughTheDriversLoopback) {
  // The host provides the feeder and microphone devices, and the tone is played into the feeder.
  VirtualMicHost host(loop_, hardware_);
  auto test = VirtualMicSelfTest::make(hardware_);
  test->run(host.feeder());
  // Eight simulated seconds cover both phases: the writer-first run, and the reader-first run
  // whose writer joins 1.5 s late.
  loop_.advanceSeconds(8);

  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "selftest: starting against virtual mic device " + std::to_string(host.feeder()));
  EXPECT_EQ(lines[1], "selftest: writer output device set err=0");
  EXPECT_EQ(lines[2], "selftest: writer running, output format 2 ch, 48000 Hz, Float32, deinterleaved");
  EXPECT_EQ(lines[3].rfind("selftest RESULT (writer-first): buffers=", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("  (loopback OK would be ~0.25; 0.0 = driver not passing audio)"), std::string::npos);
  EXPECT_EQ(lines[4], "selftest phase 2: reader first, writer joins after 1.5s");
  EXPECT_EQ(lines[5].rfind("selftest RESULT (reader-first): buffers=", 0), 0u) << lines[5];
  EXPECT_NE(lines[5].find("  (0.0 here = late-joining writer is broken \u2014 the on-demand Zoom case)"),
            std::string::npos);

  auto [firstBuffers, firstPeak] = bufferCountAndPeak(lines[3]);
  auto [secondBuffers, secondPeak] = bufferCountAndPeak(lines[5]);
  // 2.5 s of 512-frame cycles; the second recorder ran 4 s by its result.
  EXPECT_GT(firstBuffers, 200);
  // The reader-first recorder runs longer, so it must have collected more buffers than the first.
  EXPECT_GT(secondBuffers, firstBuffers);
  EXPECT_NEAR(firstPeak, 0.25, 0.001);
  EXPECT_NEAR(secondPeak, 0.25, 0.001);
  // After both phases, nothing may still be running on either the microphone or the feeder.
  EXPECT_FALSE(hardware_->device(host.microphone())->isRunningSomewhere()) << "both recorders stopped";
  EXPECT_FALSE(hardware_->device(host.feeder())->isRunningSomewhere()) << "both players stopped";
}

// Playing into the speakers goes past the driver. The recorder still receives buffers but hears
// only silence, and its result line must say peak=0.0000.
TEST_F(VirtualMicSelfTestTest, ARecorderThatHearsNothingReportsAZeroPeakWhileBuffersArrive) {
  VirtualMicHost host(loop_, hardware_);
  auto elsewhere = addSpeakers();
  auto test = VirtualMicSelfTest::make(hardware_);
  test->run(elsewhere->objectID());  // the tone goes past the driver
  loop_.advanceSeconds(3);
  const auto results = log_.linesStartingWith("selftest RESULT (writer-first)");
  ASSERT_EQ(results.size(), 1u);
  auto [buffers, peak] = bufferCountAndPeak(results[0]);
  EXPECT_GT(buffers, 100);
  EXPECT_EQ(peak, 0.0);
  EXPECT_NE(results[0].find("peak=0.0000  ("), std::string::npos);
}

TEST_F(VirtualMicSelfTestTest, WithoutTheMicrophoneTheFirstPhaseEndsAndThePlayerPlaysOnUntilReleased) {
  // With the microphone not installed, the first phase finds no capture device and stops after
  // four log lines.
  VirtualMicHost host(loop_, hardware_, /*installed=*/false);
  auto device = addSpeakers();
  auto test = VirtualMicSelfTest::make(hardware_);
  test->run(device->objectID());
  loop_.advanceSeconds(5);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "selftest: no AVCaptureDevice for OrvellaMicDevice_UID");
  EXPECT_TRUE(device->isRunningSomewhere()) << "a failed first phase runs no second; the player keeps playing";
  // Releasing the test object is what stops the player that the failed phase left running.
  test.reset();
  EXPECT_FALSE(device->isRunningSomewhere()) << "releasing the test releases its player";
}

}  // namespace
}  // namespace orvella
