// The gain calibration on a simulated microphone whose input volume has a decibel range: the
// tracker follows what the microphone captures, and the result sets the device's digital stage,
// the makeup gain, the summary and the log line.
#include <gtest/gtest.h>

#include <cmath>

#include "app/audio/AudioInputManagerTestFixture.h"

namespace orvella {
namespace {

class AudioManagerCalibrationTest : public AudioManagerTest {
 protected:
  // Speech peaking at `speechDB` dBFS (at a 0 dB stage) in the first half of every half second,
  // the room at `floorDB` in the other half.
  static std::shared_ptr<SignalSource> speech(double speechDB, double floorDB) {
    const double speechAmplitude = std::pow(10.0, speechDB / 20), floorAmplitude = std::pow(10.0, floorDB / 20);
    return std::make_shared<GeneratedSignalSource>([=](std::int64_t first, std::uint32_t count, float* out) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t n = first + i;
        const double amplitude = n % 24000 < 12000 ? speechAmplitude : floorAmplitude;
        out[i] = static_cast<float>(amplitude * std::sin(2 * 3.141592653589793 * 440 * static_cast<double>(n) / 48000));
      }
    });
  }
  // A microphone with an input volume from -12 to `topDB` dB.
  void launchWithMic(std::shared_ptr<SignalSource> source, double topDB) {
    SimulatedVolumeControl volume;
    volume.minimumDecibels = -12;
    volume.maximumDecibels = topDB;
    mic = addMic("Mic", std::move(source), {volume});
    addSpeakers();
    launch();
    openPanel();
  }
  float deviceDecibels() {
    float decibels = 0;
    hw->getPropertyData(mic->objectID(), {kAudioDevicePropertyVolumeDecibels, kAudioDevicePropertyScopeInput, 0},
                        decibels);
    return decibels;
  }

  std::shared_ptr<SimulatedAudioDevice> mic;
};

TEST_F(AudioManagerCalibrationTest, BringsSpeechPeaksToTheTargetWithTheDevicesStage) {
  launchWithMic(speech(-30, -70), 20);
  store->remove("makeupGainDB");
  manager->startCalibration();
  EXPECT_TRUE(manager->calibrating());
  EXPECT_FLOAT_EQ(deviceDecibels(), 0) << "the stage starts at 0 dB";
  EXPECT_EQ(manager->calibrationZone(), std::make_pair(-32.0f, -12.0f));

  loop.advanceSeconds(2.4);  // ends in a quiet half
  EXPECT_NEAR(manager->calibrationLevelDB(), -70, 0.2);
  EXPECT_NEAR(manager->calibrationSpeechPeakDB(), -30, 0.2) << "held through the pauses";
  EXPECT_NEAR(manager->calibrationNoiseFloorDB(), -70, 0.2);

  manager->stopCalibration();
  EXPECT_FALSE(manager->calibrating());
  // Need 18 dB; the -70 dB floor allows 22 dB: the device's stage gives the 18 dB alone.
  EXPECT_NEAR(deviceDecibels(), 18, 0.2);
  EXPECT_EQ(manager->makeupGainDB(), 0);
  EXPECT_TRUE(store->contains("makeupGainDB")) << "the makeup gain is persisted with the chain";
  EXPECT_EQ(manager->calibrationSummary(),
            "Calibrated: speech -30 dB, noise floor -70 dB \u2192 +18 dB trim \u2192 peaks \u2248 \u221212 dBFS");
  const auto lines = logLinesStartingWith("calibration done: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("dB (scalar " + logNumber(manager->gain()) + ") + makeup 0.0 dB"), std::string::npos)
      << lines[0];
}

TEST_F(AudioManagerCalibrationTest, WhatTheStageCannotGiveGoesToTheMakeupGain) {
  launchWithMic(speech(-40, -80), 10);
  manager->startCalibration();
  EXPECT_EQ(manager->calibrationZone(), std::make_pair(-32.0f, -12.0f));
  loop.advanceSeconds(2.4);  // ends in a quiet half
  EXPECT_NEAR(manager->calibrationSpeechPeakDB(), -40, 0.2);
  EXPECT_NEAR(manager->calibrationNoiseFloorDB(), -80, 0.2);
  manager->stopCalibration();
  // Need 28 dB, well under the floor's cap: +10 dB on the device, the rest as makeup up to 12 dB.
  EXPECT_NEAR(deviceDecibels(), 10, 0.01);
  EXPECT_EQ(manager->makeupGainDB(), 12);
  EXPECT_EQ(manager->calibrationSummary(), "Calibrated: speech -40 dB, noise floor -80 dB \u2192 +10 dB trim +12 dB "
                                           "makeup \u2192 peaks \u2248 \u221212 dBFS");
}

TEST_F(AudioManagerCalibrationTest, ANoisyRoomCapsTheTrimForACleanFloor) {
  launchWithMic(speech(-30, -50), 6);
  manager->startCalibration();
  loop.advanceSeconds(2.4);
  manager->stopCalibration();
  // Need 18 dB, but the -50 dB floor allows only 2 dB.
  EXPECT_NEAR(deviceDecibels(), 2, 0.3);
  EXPECT_EQ(manager->makeupGainDB(), 0);
  EXPECT_EQ(manager->calibrationSummary(), "Calibrated: speech -30 dB, noise floor -50 dB \u2192 +2 dB trim \u2014 "
                                           "capped for a clean floor; peaks \u2248 -28 dB. Move the mic closer for "
                                           "more level.");
}

TEST_F(AudioManagerCalibrationTest, WithoutSpeechOnlyTheRunEnds) {
  launchWithMic(speech(-30, -70), 20);
  manager->startCalibration();
  loop.advanceSeconds(1);
  manager->stopCalibration();
  const auto summary = manager->calibrationSummary();
  ASSERT_TRUE(summary);

  mic->setSource(tone(440, 0));
  manager->startCalibration();
  loop.advanceSeconds(1);
  manager->stopCalibration();
  EXPECT_FALSE(manager->calibrating());
  EXPECT_FLOAT_EQ(deviceDecibels(), 0) << "left at the start's 0 dB";
  EXPECT_EQ(manager->calibrationSummary(), summary) << "the previous summary stays";
  EXPECT_EQ(logLinesStartingWith("calibration done: ").size(), 1u);
}

TEST_F(AudioManagerCalibrationTest, AStartWhileRunningRestartsAndAStopWhileIdleEvaluatesWhatIsLeft) {
  launchWithMic(speech(-30, -70), 20);
  manager->startCalibration();
  loop.advanceSeconds(2.4);
  ASSERT_NEAR(manager->calibrationSpeechPeakDB(), -30, 0.2);
  AudioInputManagerProbe::setGainDecibels(*manager, 7);

  manager->startCalibration();  // again, while running
  EXPECT_TRUE(manager->calibrating());
  EXPECT_EQ(manager->calibrationSpeechPeakDB(), -120) << "the tracking starts over";
  EXPECT_EQ(manager->calibrationNoiseFloorDB(), 0);
  EXPECT_FLOAT_EQ(deviceDecibels(), 0) << "and the stage is back at 0 dB";

  loop.advanceSeconds(2.4);
  manager->stopCalibration();
  ASSERT_NEAR(deviceDecibels(), 18, 0.2);
  AudioInputManagerProbe::setGainDecibels(*manager, 0);

  manager->stopCalibration();  // idle: the values of the last run give the same result again
  EXPECT_FALSE(manager->calibrating());
  EXPECT_NEAR(deviceDecibels(), 18, 0.2);
  EXPECT_EQ(logLinesStartingWith("calibration done: ").size(), 2u);
}

TEST_F(AudioManagerTest, CalibrationLeavesADeviceWithoutSettableVolumeAlone) {
  addMic("Mic", tone(440, 0.03));
  addSpeakers();
  launch();
  openPanel();
  ASSERT_FALSE(manager->gainAdjustable());
  manager->startCalibration();
  EXPECT_EQ(manager->calibrationZone(), std::make_pair(-22.0f, -12.0f));
  loop.advanceSeconds(1);
  EXPECT_GT(manager->calibrationSpeechPeakDB(), -50) << "the tracker still follows the capture";
  manager->stopCalibration();
  EXPECT_FALSE(manager->calibrating());
  EXPECT_FALSE(manager->calibrationSummary());
  EXPECT_EQ(manager->makeupGainDB(), 0);
}

}  // namespace
}  // namespace orvella
