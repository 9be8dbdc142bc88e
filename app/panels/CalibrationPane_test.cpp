/*
 * Tests the calibration pane's static verdict across each threshold, the heading, verdict label
 * and Done signal of a live pane after one state update, and the meter geometry at the ends of its
 * scale.
 */
#include "app/panels/CalibrationPane.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <limits>

namespace orvella {
namespace {

TEST(CalibrationPane, TheVerdictFollowsTheHeldPeakAgainstTheZone) {
  const CalibrationPane::Zone zone{-19, -7};
  // With the zone -19 … -7 the upper limit of "UP" is -19 - 7 = -26, so -27 asks for UP and -26 is
  // "Close". Both zone ends count as in the zone. NaN fails every comparison and falls through to
  // red. With the zone -40 … -12, -60 is not below -60 and is below -47, so it is orange.
  struct Case {
    float peak;
    CalibrationPane::Zone zone;
    const char* text;
    Tint tint;
  } cases[] = {
      {-61, zone, "Listening — speak at your normal volume…", Tint::secondary},
      {-61, {-40, -12}, "Listening — speak at your normal volume…", Tint::secondary},
      {-60, {-40, -12}, "Turn the mic's gain dial UP ↑", Tint::orange},
      {-27, zone, "Turn the mic's gain dial UP ↑", Tint::orange},
      {-26, zone, "Close — nudge the dial up a touch", Tint::yellow},
      {-19, zone, "In the zone — if you hear hum, back off a little, then hit Done ✓", Tint::green},
      {-7, zone, "In the zone — if you hear hum, back off a little, then hit Done ✓", Tint::green},
      {-6.9f, zone, "Too hot — turn the mic's gain dial DOWN ↓", Tint::red},
      {std::numeric_limits<float>::quiet_NaN(), zone, "Too hot — turn the mic's gain dial DOWN ↓", Tint::red},
  };
  for (const auto& c : cases) {
    const auto v = CalibrationPane::verdict(c.peak, c.zone);
    // Streaming the peak names the failing case in the output.
    EXPECT_EQ(v.text, QString::fromUtf8(c.text)) << c.peak;
    EXPECT_EQ(v.tint, c.tint) << c.peak;
  }
}

TEST(CalibrationPane, ShowsTheDeviceTheVerdictAndReportsDone) {
  CalibrationPane pane;
  // A peak of -15 lies inside -19 … -7, so the label must read the green text; the level of -30
  // does not enter the verdict.
  pane.setState(QStringLiteral("USB Audio"), -30, -15, {-19, -7});
  EXPECT_EQ(pane.heading(), "Listening to: USB Audio");
  EXPECT_EQ(pane.verdictLabel()->text(), "In the zone — if you hear hum, back off a little, then hit Done ✓");
  // The spy is attached before the click, so exactly that click is counted.
  QSignalSpy done(&pane, &CalibrationPane::done);
  pane.doneButton()->click();
  EXPECT_EQ(done.count(), 1);
}

TEST(CalibrationPane, TheMeterClampsTheZoneAndKeepsAMinimalLevelBar) {
  // At the start every level is at -120: a 2-point bar and the marker centred on the leading edge.
  auto g = CalibrationPane::meterGeometry(300, -120, -120, {-19, -7});
  EXPECT_DOUBLE_EQ(g.levelWidth, 2);
  EXPECT_DOUBLE_EQ(g.peakX, -1.5);
  // On the 60 dB scale, -19 sits 41 dB above -60, so the zone starts at 300 × 41 / 60 = 205 and
  // spans 12 dB, which is 60 points.
  EXPECT_NEAR(g.zoneX, 300 * 41.0 / 60, 1e-4);
  EXPECT_NEAR(g.zoneWidth, 300 * 12.0 / 60, 1e-4);
  g = CalibrationPane::meterGeometry(300, 0, 0, {-10, 6});  // a zone reaching above 0 dBFS
  // The zone's right end is cut at the meter's right edge.
  EXPECT_NEAR(g.zoneX + g.zoneWidth, 300, 1e-9);
  g = CalibrationPane::meterGeometry(300, 0, 0, {-80, -70});  // entirely below -60 dBFS
  // A zone wholly below the scale keeps no width.
  EXPECT_DOUBLE_EQ(g.zoneWidth, 0);
}

}  // namespace
}  // namespace orvella
