/*
 * Checks the meters' geometry with worked numbers: the spectrum's bar layout and heights, the
 * level bar and peak marker, and the progress bar's clamped share. It also renders one spectrum to
 * check that the colour gradient spans the canvas rather than each bar.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "app/panels/LevelMeterView.h"
#include "app/panels/MeterScale.h"
#include "app/panels/SmoothProgressBar.h"
#include "app/panels/SpectrumView.h"

namespace orvella {
namespace {

TEST(SpectrumView, BarsShareTheWidthWithThreePointGaps) {
  const auto bars = SpectrumView::layout(std::vector<float>(20, -30), 340, 72);
  ASSERT_EQ(bars.size(), 20u);
  // Twenty bars share 340 points with 19 gaps of 3 between them: (340 − 57) / 20 = 14.15 points
  // each, so the second bar starts at 17.15.
  const double w = (340 - 3 * 19) / 20.0;
  EXPECT_DOUBLE_EQ(bars[0].track.width(), w);
  EXPECT_DOUBLE_EQ(bars[1].track.left(), w + 3);
  // Gaps fall only between bars, so the last bar ends exactly at the width.
  EXPECT_DOUBLE_EQ(bars[19].track.right(), 340);
  EXPECT_DOUBLE_EQ(bars[0].track.height(), 72);
  EXPECT_TRUE(SpectrumView::layout({}, 340, 72).empty());
}

TEST(SpectrumView, BarHeightFollowsTheLevelWithATwoPointStub) {
  struct Case {
    float db;
    double height;
  } cases[] = {{-66, 2}, {-120, 2}, {-65.5f, 2}, {-33, 36}, {0, 72}, {6, 72}};
  for (const auto& c : cases) {
    const auto bars = SpectrumView::layout({c.db}, 100, 72);
    EXPECT_NEAR(bars[0].level.height(), c.height, 1e-4) << c.db;
    // Each level rectangle stands on the track's bottom and grows upward.
    EXPECT_NEAR(bars[0].level.bottom(), 72, 1e-9) << c.db;
  }
}

TEST(SpectrumView, TheColoursSpanTheCanvasSoOnlyTallBarsReachRed) {
  SpectrumView view;
  view.resize(356, 120);
  view.setBands({0, -36});  // full height; just under half height
  view.show();
  const QImage image = view.canvas()->grab().toImage();
  const int pad = static_cast<int>(SpectrumView::kPadding);
  // The bars are laid out again on the grabbed width minus the padding on both sides, to find
  // where they were drawn.
  const auto bars = SpectrumView::layout(view.bands(), image.width() - 2 * pad, SpectrumView::kCanvasHeight);
  const QColor top = image.pixelColor(pad + static_cast<int>(bars[0].level.center().x()), pad + 2);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.green(), 120);
  const QColor mid = image.pixelColor(pad + static_cast<int>(bars[1].level.center().x()),
                                      pad + static_cast<int>(bars[1].level.top()) + 2);
  EXPECT_GT(mid.green(), 150);
  EXPECT_LT(mid.red(), 100);
}

TEST(LevelMeterView, MapsMinusSixtyToZeroDBOntoTheWidth) {
  EXPECT_DOUBLE_EQ(LevelMeterView::levelBarWidth(300, -120), 0);
  // −30 dBFS is halfway through −60 … 0, so it gives half of 300.
  EXPECT_DOUBLE_EQ(LevelMeterView::levelBarWidth(300, -30), 150);
  EXPECT_DOUBLE_EQ(LevelMeterView::levelBarWidth(300, 3), 300);
  // The marker is centred on the leading edge at silence, one point of it outside the track.
  EXPECT_DOUBLE_EQ(LevelMeterView::peakMarkerX(300, -120), -1);
  EXPECT_DOUBLE_EQ(LevelMeterView::peakMarkerX(300, 0), 299);
  // NaN fails the f > 0 test in MeterScale::fraction, because every comparison with NaN is false.
  EXPECT_EQ(MeterScale::fraction(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(SmoothProgressBar, ClampsItsShareOfTheWidth) {
  EXPECT_EQ(SmoothProgressBar::fraction(-0.5), 0);
  EXPECT_EQ(SmoothProgressBar::fraction(0), 0);
  EXPECT_EQ(SmoothProgressBar::fraction(0.25), 0.25);
  EXPECT_EQ(SmoothProgressBar::fraction(1.7), 1);
  SmoothProgressBar bar;
  bar.setValue(0.5);
  EXPECT_EQ(bar.value(), 0.5);
}

}  // namespace
}  // namespace orvella
