/*
 * Checks where the process engine sends the voice and at what mixer volume, when the monitor
 * engine runs, and how meter readings move the level, peak, clip latch and spectrum. Each test
 * adds simulated devices, launches a fresh manager and opens the panel to build the engine; the
 * meter tests also feed applyMeterReading directly through the probe.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

#include "app/audio/AudioInputManagerTestFixture.h"

namespace orvella {
namespace {

// Every test here starts with a mono microphone playing a 1 kHz tone at amplitude 0.5 and a pair
// of speakers.
class OutputRoutingTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    mic = addMic("Desk Mic", tone(1000, 0.5));
    speakers = addSpeakers();
  }

  // Sending on, with a reader of the virtual microphone seen.
  void sendWithReader() {
    manager->setSendToVirtualMic(true);
    AudioInputManagerProbe::setVirtualMicConsumerActive(*manager, true);
  }
  float mixerVolume() { return processEngine()->mainMixerNode()->outputVolume(); }
  // kAudioObjectUnknown means no device was set on the output unit, so the engine plays on the
  // default output.
  AudioObjectID outputDevice() { return processEngine()->outputNode()->audioUnit()->currentDevice(); }
  static float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
  }
  std::size_t rebuilds() { return logLinesStartingWith("rebuildEngine: ").size(); }

  std::shared_ptr<SimulatedAudioDevice> mic;
  std::shared_ptr<SimulatedAudioDevice> speakers;
};

// With sending on but no reader, routeOutput never looks for the driver's devices, so nothing is
// routed or logged even though both exist.
TEST_F(OutputRoutingTest, WithoutAReaderTheEnginePlaysOnTheDefaultOutputAtMonitorVolumeOrSilently) {
  addFeeder();
  addVirtualMic();
  auto& m = launch();
  m.setSendToVirtualMic(true);
  for (bool monitor : {true, false}) {
    SCOPED_TRACE(monitor);
    m.setMonitorEnabled(monitor);
    openPanel();
    ASSERT_TRUE(processEngine());
    EXPECT_EQ(mixerVolume(), monitor ? 0.9f : 0.0f);
    EXPECT_EQ(outputDevice(), kAudioObjectUnknown);
    EXPECT_FALSE(AudioInputManagerProbe::monitorEngine(m));
    EXPECT_FALSE(AudioInputManagerProbe::tapFeedsMonitor(m));
  }
  EXPECT_TRUE(logLinesStartingWith("routing: ").empty());
}

TEST_F(OutputRoutingTest, WithAReaderTheProcessedVoiceGoesToTheFeederAndTheMonitorEngineToTheSpeakers) {
  auto feeder = addFeeder();
  addVirtualMic();
  auto& m = launch();
  m.setMonitorEnabled(true);
  sendWithReader();
  openPanel();
  ASSERT_TRUE(processEngine());
  EXPECT_EQ(outputDevice(), feeder->objectID());
  EXPECT_EQ(mixerVolume(), 1.0f);
  EXPECT_FALSE(m.engineStatus());
  EXPECT_EQ(logLinesStartingWith("routing: "),
            std::vector<std::string>{"routing: process output → virtual mic " + std::to_string(feeder->objectID()) +
                                     ", err=0"});
  auto* monitor = AudioInputManagerProbe::monitorEngine(m);
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->isRunning());
  EXPECT_EQ(monitor->mainMixerNode()->outputVolume(), 0.9f);
  EXPECT_TRUE(AudioInputManagerProbe::tapFeedsMonitor(m));

  // Lets the engines settle, then keeps one second (48000 frames at 48 kHz) on each device and
  // runs long enough to fill it.
  loop.advanceSeconds(0.5);
  feeder->keepReceived(48000);
  speakers->keepReceived(48000);
  loop.advanceSeconds(1.1);
  // The 1 kHz tone at −6 dBFS reaches the feeder at full volume and the speakers at 0.9.
  const float fed = peakOf(feeder->received()[0]);
  const float heard = peakOf(speakers->received()[0]);
  // The feeder gets 0.5 at full volume; the speakers' copy is expected near 0.9 × 0.5 = 0.45.
  EXPECT_NEAR(fed, 0.5f, 0.05f);
  EXPECT_NEAR(heard, 0.9f * fed, 0.05f);
}

TEST_F(OutputRoutingTest, WithoutMonitoringNoMonitorEngineRunsWhileSending) {
  auto feeder = addFeeder();
  auto& m = launch();
  sendWithReader();
  openPanel();
  EXPECT_EQ(outputDevice(), feeder->objectID());
  EXPECT_FALSE(AudioInputManagerProbe::monitorEngine(m));
  EXPECT_FALSE(AudioInputManagerProbe::tapFeedsMonitor(m));
  loop.advanceSeconds(0.3);
  EXPECT_FALSE(speakers->isRunningSomewhere());
}

// Without a feeder the lookup falls back to the input-only microphone, which the output unit
// refuses; the result is false, so no monitor engine is built, yet the mixer stays at full volume
// and the speakers play the voice.
TEST_F(OutputRoutingTest, TheInputOnlyVirtualMicCannotCarryTheVoiceAndIsReportedAsARoutingFailure) {
  auto vm = addVirtualMic();  // no feeder published
  auto& m = launch();
  m.setMonitorEnabled(true);
  sendWithReader();
  openPanel();
  ASSERT_TRUE(processEngine());
  EXPECT_TRUE(processEngine()->isRunning());
  const std::string status = std::to_string(kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(m.engineStatus(), "Couldn't route to the virtual mic (error " + status + ").");
  EXPECT_EQ(logLinesStartingWith("routing: "),
            std::vector<std::string>{"routing: process output → virtual mic " + std::to_string(vm->objectID()) +
                                     ", err=" + status});
  // The engine plays on the default output at full volume; no monitor engine.
  EXPECT_EQ(outputDevice(), kAudioObjectUnknown);
  EXPECT_EQ(mixerVolume(), 1.0f);
  EXPECT_FALSE(AudioInputManagerProbe::monitorEngine(m));
  EXPECT_TRUE(speakers->isRunningSomewhere());
}

// Neither UID resolves, so the fallback branch runs; monitoring is off here, so the mixer is
// silent.
TEST_F(OutputRoutingTest, NoDriverDeviceFallsBackToTheDefaultOutputWithoutStatusOrLog) {
  auto& m = launch();
  sendWithReader();
  openPanel();
  EXPECT_EQ(outputDevice(), kAudioObjectUnknown);
  EXPECT_EQ(mixerVolume(), 0.0f);
  EXPECT_FALSE(m.engineStatus());
  EXPECT_TRUE(logLinesStartingWith("routing: ").empty());
}

// Setting the same value twice still rebuilds: three calls, three rebuilds.
TEST_F(OutputRoutingTest, TurningMonitoringOnOrOffAlwaysRebuilds) {
  auto& m = launch();
  openPanel();
  const auto before = rebuilds();
  m.setMonitorEnabled(true);
  m.setMonitorEnabled(true);
  m.setMonitorEnabled(false);
  EXPECT_EQ(rebuilds(), before + 3);
  EXPECT_TRUE(processEngine());
}

// The -0.5 dBFS clip threshold lies between the two cases: 20·log10(0.95) ≈ -0.45 clips,
// 20·log10(0.94) ≈ -0.54 does not. The level is the sine's RMS, amplitude/√2, so 0.95 gives about
// -3.46 dB.
TEST_F(OutputRoutingTest, TheMetersFollowTheProcessedSignalAndClipLatchesAboveMinusHalfADecibel) {
  struct Case {
    float amplitude;
    bool clips;
  };
  for (const Case c : {Case{0.95f, true}, Case{0.94f, false}}) {
    SCOPED_TRACE(c.amplitude);
    // A fresh manager per case, so a clip latched in the first case cannot carry over.
    manager.reset();
    mic->setSource(tone(1000, c.amplitude));
    auto& m = launch();
    openPanel();
    loop.advanceSeconds(0.5);
    EXPECT_NEAR(m.peakDB(), 20 * std::log10(c.amplitude), 0.02);
    EXPECT_NEAR(m.levelDB(), 20 * std::log10(c.amplitude / std::sqrt(2.0f)), 0.05);
    EXPECT_EQ(m.clipped(), c.clips);
    // The 1 kHz band stands out of the spectrum.
    const auto& spectrum = m.spectrum();
    EXPECT_GT(*std::max_element(spectrum.begin(), spectrum.end()), -20.0f);
  }
}

// The later -20 dB reading does not clear the latch; only setClipped(false) does.
TEST_F(OutputRoutingTest, ClipStaysLatchedUntilThePanelsClearIt) {
  auto& m = launch();
  AudioInputManagerProbe::meterReading(m, -3, -0.4f, std::nullopt);
  AudioInputManagerProbe::meterReading(m, -30, -20, std::nullopt);
  EXPECT_TRUE(m.clipped());
  m.setClipped(false);
  EXPECT_FALSE(m.clipped());
}

TEST_F(OutputRoutingTest, AReadingWithoutBandsKeepsTheSpectrumWhileTheLevelsMove) {
  auto& m = launch();
  const std::vector<float> bands(20, -30.0f);
  AudioInputManagerProbe::meterReading(m, -20, -10, bands);
  // Created after the first reading, so it counts only the reading without bands.
  QSignalSpy spectrumSpy(&m, &AudioInputManager::spectrumChanged);
  AudioInputManagerProbe::meterReading(m, -25, -12, std::nullopt);
  EXPECT_EQ(m.spectrum(), bands);
  EXPECT_EQ(spectrumSpy.count(), 0);
  EXPECT_EQ(m.levelDB(), -25.0f);
  EXPECT_EQ(m.peakDB(), -12.0f);
}

}  // namespace
}  // namespace orvella
