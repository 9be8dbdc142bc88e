// The calibration's arithmetic: tracker, zone, result, summary and log line.
#include "app/audio/GainCalibration.h"

#include <gtest/gtest.h>

namespace orvella {
namespace {

// A range from −12 up to `top`; rangeTop reads only the maximum.
std::optional<AudioValueRange> upTo(double top) { return AudioValueRange{-12, top}; }

TEST(GainCalibrationTest, PeaksInDecibels) {
  EXPECT_EQ(GainCalibration::peakDecibels(0), -120) << "a silent buffer";
  EXPECT_EQ(GainCalibration::peakDecibels(1), 0);
  // 20·log10(0.25) ≈ −12.04, close to the delivery target.
  EXPECT_NEAR(GainCalibration::peakDecibels(0.25f), -12.04f, 0.01f);
  EXPECT_EQ(GainCalibration::peakDecibels(1e-9f), -120) << "the 1e-7 floor gives -140, raised to -120";
}

TEST(GainCalibrationTest, TheTrackerHoldsSpeechPeaksAndFollowsTheFloorDown) {
  GainCalibration::Levels l;  // as a start leaves them: -120, -120, 0
  l = GainCalibration::track(l, -60);
  EXPECT_EQ(l.level, -60);
  EXPECT_EQ(l.noiseFloor, -60) << "a quieter buffer lowers the floor at once";
  EXPECT_EQ(l.speechPeak, -60) << "a louder buffer raises the peak at once";
  l = GainCalibration::track(l, -20);
  EXPECT_EQ(l.speechPeak, -20);
  EXPECT_FLOAT_EQ(l.noiseFloor, -59.98f) << "the floor rises by at most 0.02 dB per buffer";
  l = GainCalibration::track(l, -30);
  EXPECT_FLOAT_EQ(l.speechPeak, -20.08f) << "within 18 dB below: sinks by 0.08";
  l = GainCalibration::track(l, -20.1f);
  EXPECT_FLOAT_EQ(l.speechPeak, -20.1f) << "but not below the level itself";
  l = GainCalibration::track(l, -60);
  EXPECT_FLOAT_EQ(l.speechPeak, -20.1f) << "more than 18 dB below: holds";
  EXPECT_EQ(l.level, -60);
}

TEST(GainCalibrationTest, TheZoneFollowsTheTopOfTheDevicesRange) {
  // A top of 30 gives −52, which is raised to −32. A top of 4 gives −26. With no range the top
  // counts as 0, which gives −22.
  EXPECT_EQ(GainCalibration::zone(upTo(30)), std::make_pair(-32.0f, -12.0f));
  EXPECT_EQ(GainCalibration::zone(upTo(4)), std::make_pair(-26.0f, -12.0f));
  EXPECT_EQ(GainCalibration::zone(std::nullopt), std::make_pair(-22.0f, -12.0f));
  EXPECT_EQ(GainCalibration::zone(AudioValueRange{-40, -6}), std::make_pair(-22.0f, -12.0f)) << "top raised to 0";
}

// Traces: floor −50 caps the 18 dB need at −48 + 50 = 2, so peaks reach −28. Speech −40 needs 28,
// and the stage stops at 10, leaving 18, clamped to 12. Speech −6 gives a −6 trim and stage. The
// %.0f numbers print an ASCII hyphen, while the fixed "−12 dBFS" tail uses U+2212.
TEST(GainCalibrationTest, ResultsAndSummaries) {
  struct Case {
    float speech, floor;
    std::optional<AudioValueRange> range;
    float trim, stage, makeup;
    std::string summary;
  } cases[] = {
      {-30, -70, upTo(20), 18, 18, 0,
       "Calibrated: speech -30 dB, noise floor -70 dB \u2192 +18 dB trim \u2192 peaks \u2248 \u221212 dBFS"},
      {-30, -50, upTo(6), 2, 2, 0,
       "Calibrated: speech -30 dB, noise floor -50 dB \u2192 +2 dB trim \u2014 capped for a clean floor; peaks "
       "\u2248 -28 dB. Move the mic closer for more level."},
      {-40, -80, upTo(10), 28, 10, 12,
       "Calibrated: speech -40 dB, noise floor -80 dB \u2192 +10 dB trim +12 dB makeup \u2192 peaks \u2248 \u221212 "
       "dBFS"},
      {-6, -70, upTo(20), -6, -6, 0,
       "Calibrated: speech -6 dB, noise floor -70 dB \u2192 -6 dB trim \u2192 peaks \u2248 \u221212 dBFS"},
      {-20, -80, AudioValueRange{-30, 0}, 8, 0, 8,
       "Calibrated: speech -20 dB, noise floor -80 dB \u2192 +0 dB trim +8 dB makeup \u2192 peaks \u2248 \u221212 "
       "dBFS"},
      {-20, -80, std::nullopt, 8, 0, 8,
       "Calibrated: speech -20 dB, noise floor -80 dB \u2192 +0 dB trim +8 dB makeup \u2192 peaks \u2248 \u221212 "
       "dBFS"},
      // No buffer lowered the floor below -10 dBFS: no cap.
      {-30, 0, upTo(30), 18, 18, 0,
       "Calibrated: speech -30 dB, noise floor 0 dB \u2192 +18 dB trim \u2192 peaks \u2248 \u221212 dBFS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    auto r = GainCalibration::evaluate(c.speech, c.floor, c.range);
    ASSERT_TRUE(r);
    // The need is always the −12 target minus the speech peak, whatever the cap or range.
    EXPECT_FLOAT_EQ(r->need, -12 - c.speech);
    EXPECT_FLOAT_EQ(r->trim, c.trim);
    EXPECT_FLOAT_EQ(r->stageDB, c.stage);
    EXPECT_FLOAT_EQ(r->makeupDB(), c.makeup);
    // The summary gets the Result's own makeup, as a caller passes it.
    EXPECT_EQ(GainCalibration::summary(*r, r->makeupDB()), c.summary);
  }
}

TEST(GainCalibrationTest, NoSpeechNoResult) {
  // −50 fails because evaluate requires a peak strictly above −50; −49.9 passes.
  EXPECT_FALSE(GainCalibration::evaluate(-50, -70, upTo(20))) << "at -50 dBFS";
  // −120 is the tracker's starting speech peak, left unchanged when no buffer arrived.
  EXPECT_FALSE(GainCalibration::evaluate(-120, 0, upTo(20))) << "no buffer at all";
  EXPECT_TRUE(GainCalibration::evaluate(-49.9f, -70, upTo(20)));
}

TEST(GainCalibrationTest, TheLogLineCarriesEveryNumberInItsShortestForm) {
  // Speech −23.5 needs 11.5. The −70 floor allows up to 22, so the trim is 11.5, the stage stops
  // at 6, and the remaining 5.5 becomes makeup. The expected text shows each number with one
  // decimal.
  auto r = GainCalibration::evaluate(-23.5f, -70, upTo(6));
  ASSERT_TRUE(r);
  EXPECT_EQ(GainCalibration::logLine(*r, 1.0f, r->makeupDB()),
            "calibration done: speech -23.5 dB, floor -70.0 dB, needed 11.5, capped 11.5 \u2192 trim 6.0 dB (scalar "
            "1.0) + makeup 5.5 dB");
}

}  // namespace
}  // namespace orvella
