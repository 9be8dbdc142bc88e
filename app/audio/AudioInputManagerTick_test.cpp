// The audio manager's 0.7 s tick: another application recording "Orvella Mic" (a client of the
// audio-server host running the real driver) starts the engine routed to the feeder, and the
// engine stops 20 s after it stopped; the auto-level step and the click-statistics log in the tick.
#include <gtest/gtest.h>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/NoiseChain.h"
#include "app/audio/VirtualMicHostFixture.h"

namespace orvella {
namespace {

// Every test here gets a host running the driver on the same loop and hardware, installed unless
// told otherwise.
class AudioManagerTickTest : public AudioManagerTest {
 protected:
  // Advances by whole ticks (the timer fires every 0.7 s from the launch), exactly.
  void ticks(int count) { loop.advance(std::chrono::milliseconds(700) * count); }
  std::size_t rebuildCount() { return logLinesStartingWith("rebuildEngine: ").size(); }

  VirtualMicHost host{loop, hw};
};

// The stored flag turns sending on from launch. One tick after a reader appears the poll reports a
// change, logs "active" and rebuilds into the feeder; after the reader stops, 28 ticks (19.6 s)
// keep it active and the 29th (20.3 s) ends it with a single rebuild.
TEST_F(AudioManagerTickTest, AReaderOfTheVirtualMicRunsTheEngineIntoTheFeederUntil20sAfterItStopped) {
  store->setBool("sendToVirtualMic", true);
  addMic("Mic", tone(440, 0.25));
  addSpeakers();
  launch();
  ASSERT_TRUE(manager->virtualMicInstalled());
  ticks(2);
  EXPECT_EQ(processEngine(), nullptr) << "nobody reads and the panel is closed";

  host.startReading();
  ticks(1);
  EXPECT_TRUE(manager->virtualMicConsumerActive());
  ASSERT_NE(processEngine(), nullptr);
  EXPECT_EQ(logLinesStartingWith("virtual mic consumers: "), std::vector<std::string>{"virtual mic consumers: active"});
  EXPECT_EQ(logLinesStartingWith("routing: "),
            std::vector<std::string>{"routing: process output \u2192 virtual mic " + std::to_string(host.feeder()) +
                                     ", err=0"});
  // Seven seconds of reading before the reader's peak is checked.
  ticks(10);
  EXPECT_GT(host.readerPeak(), 0.05f) << "the reader hears the processed voice through the driver";

  host.stopReading();  // right after a tick that saw it
  const auto rebuildsBefore = rebuildCount();
  ticks(28);  // 19.6 s
  EXPECT_TRUE(manager->virtualMicConsumerActive());
  EXPECT_NE(processEngine(), nullptr);
  ticks(1);  // 20.3 s
  EXPECT_FALSE(manager->virtualMicConsumerActive());
  EXPECT_EQ(processEngine(), nullptr);
  EXPECT_EQ(logLinesStartingWith("virtual mic consumers: ").back(), "virtual mic consumers: idle");
  EXPECT_EQ(rebuildCount(), rebuildsBefore + 1) << "one rebuild for the change";
}

// The switch rebuilds at once, but the consumer flag only drops at the next poll, which gets no
// microphone with sending off; that change adds no log line.
TEST_F(AudioManagerTickTest, SwitchingSendingOffEndsTheReaderAtTheNextTickWithoutALine) {
  store->setBool("sendToVirtualMic", true);
  addMic("Mic");
  addSpeakers();
  launch();
  host.startReading();
  ticks(1);
  ASSERT_TRUE(manager->virtualMicConsumerActive());
  manager->setSendToVirtualMic(false);
  EXPECT_EQ(processEngine(), nullptr) << "the switch's own rebuild stops the engine";
  EXPECT_TRUE(manager->virtualMicConsumerActive());
  ticks(1);
  EXPECT_FALSE(manager->virtualMicConsumerActive());
  EXPECT_EQ(logLinesStartingWith("virtual mic consumers: "), std::vector<std::string>{"virtual mic consumers: active"});
}

// With sending off the poll is given no microphone, so a reader never counts as a consumer.
TEST_F(AudioManagerTickTest, WithoutSendingAReaderIsNoConsumer) {
  addMic("Mic");
  addSpeakers();
  launch();
  host.startReading();
  ticks(3);
  EXPECT_FALSE(manager->virtualMicConsumerActive());
  EXPECT_EQ(processEngine(), nullptr);
}

// The empty volume control makes the microphone's gain adjustable; the fixture checks it starts at
// 0.5.
class AudioManagerAutoLevelTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    // A silent microphone: the tap's own peaks stay at -120, so a tick's peak is what the test feeds.
    mic = addMic("Mic", tone(440, 0), {SimulatedVolumeControl{}});
    addSpeakers();
    launch();
    openPanel();
    manager->setAutoLevelEnabled(true);
    ASSERT_TRUE(manager->gainAdjustable());
    ASSERT_FLOAT_EQ(manager->gain(), 0.5f);
  }
  // One tick whose loudest processed peak was `peak`.
  void tickWithPeak(float peak) {
    // The reading raises recentPeak_ to `peak`; the tick then hands it to the auto-level step and
    // resets it to -120.
    AudioInputManagerProbe::meterReading(*manager, -30, peak, std::nullopt);
    loop.advanceSeconds(0.7);
  }
  float deviceScalar() {
    // Stays -1 if the property read fails.
    float scalar = -1;
    hw->getPropertyData(mic->objectID(), {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, 0}, scalar);
    return scalar;
  }
  std::size_t window() { return AudioInputManagerProbe::autoLevelWindowSize(*manager); }

  std::shared_ptr<SimulatedAudioDevice> mic;
};

// One -3 dB tick lowers the gain from 0.5 to 0.44 and the device scalar follows; ten more reach 0.
// After twelve silent ticks and one at -30 the gain is 0.02, and the window holds 12 ticks
// although 24 were fed.
TEST_F(AudioManagerAutoLevelTest, LoudTicksLowerTheDevicesScalarAndQuietSpeechRaisesIt) {
  tickWithPeak(-3);
  EXPECT_FLOAT_EQ(manager->gain(), 0.44f);
  EXPECT_FLOAT_EQ(deviceScalar(), 0.44f);
  for (int i = 0; i < 10; ++i) tickWithPeak(-3);
  EXPECT_FLOAT_EQ(manager->gain(), 0.0f) << "down to 0 and no further";
  EXPECT_FLOAT_EQ(deviceScalar(), 0.0f);
  // The window holds -3 dB ticks; tick peaks of silence give a -42 gate that -30 lies above.
  for (int i = 0; i < 12; ++i) tickWithPeak(-120);
  tickWithPeak(-30);
  EXPECT_FLOAT_EQ(manager->gain(), 0.02f);
  EXPECT_EQ(window(), 12u);
}

// Each pause condition in turn: auto-level off, calibrating, and no engine after the panel closes;
// the step is skipped and the window stays empty, but the tick resets the peak every time.
TEST_F(AudioManagerAutoLevelTest, PausesWhileOffCalibratingOrStoppedButAlwaysResetsThePeak) {
  manager->setAutoLevelEnabled(false);
  tickWithPeak(-3);
  EXPECT_FLOAT_EQ(manager->gain(), 0.5f);
  EXPECT_EQ(window(), 0u);
  EXPECT_EQ(AudioInputManagerProbe::recentPeak(*manager), -120);

  manager->setAutoLevelEnabled(true);
  manager->startCalibration();
  const float calibrationGain = manager->gain();
  tickWithPeak(-3);
  EXPECT_FLOAT_EQ(manager->gain(), calibrationGain);
  EXPECT_EQ(window(), 0u);
  manager->stopCalibration();

  closePanel();
  tickWithPeak(-3);
  EXPECT_EQ(window(), 0u) << "no engine";
  EXPECT_EQ(AudioInputManagerProbe::recentPeak(*manager), -120);
}

// No volume control, so gainAdjustable is false and the auto-level step never runs.
TEST_F(AudioManagerTest, AutoLevelLeavesADeviceWithoutSettableVolumeAlone) {
  addMic("Mic", tone(440, 0));
  addSpeakers();
  launch();
  openPanel();
  manager->setAutoLevelEnabled(true);
  ASSERT_FALSE(manager->gainAdjustable());
  for (int i = 0; i < 3; ++i) {
    AudioInputManagerProbe::meterReading(*manager, -30, -3, std::nullopt);
    loop.advanceSeconds(0.7);
  }
  EXPECT_EQ(AudioInputManagerProbe::autoLevelWindowSize(*manager), 0u);
  EXPECT_EQ(AudioInputManagerProbe::recentPeak(*manager), -120);
  EXPECT_EQ(manager->gain(), 0);
}

// Before the panel opens there is no engine, so the tick leaves the stats as set and logs nothing;
// after it opens, the stats are reset to a known count and the next tick logs exactly one line.
TEST_F(AudioManagerTest, ClickStatisticsAreLoggedFromTheTickWhileDebugging) {
  LaunchArguments::set(std::vector<std::string>{"Orvella", "--click-debug"});
  addMic("Mic");
  addSpeakers();
  launch();
  NoiseSettings noise = manager->noise();
  noise.clickSuppressionEnabled = true;
  manager->setNoise(noise);
  auto& chain = AudioInputManagerProbe::noiseChain(*manager);

  ClickSuppressorStats fired;
  fired.blocks = 5;
  fired.fires = 1;
  fired.maxJumpRatio = 4.0f;
  fired.tiltAtMaxJump = 0.5f;
  chain.setClickStats(fired);
  loop.advanceSeconds(0.7);
  EXPECT_TRUE(logLinesStartingWith("click-suppressor: ").empty()) << "no engine: untouched";
  EXPECT_EQ(chain.clickStats(), fired);

  openPanel();
  loop.runUntilIdle();
  chain.setClickStats(fired);  // what the engine merged so far is replaced by a known count
  loop.advanceSeconds(0.7);
  const auto lines = logLinesStartingWith("click-suppressor: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("click-suppressor: fires=", 0), 0u);
}

}  // namespace
}  // namespace orvella
