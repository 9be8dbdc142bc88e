// The background card: the style picker and the rows it shows, the tint colour row's threshold,
// the value texts, "Reset" and when it applies, and the hue slider.
#include "app/panels/BackgroundSection.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/panels/CameraPanelTestFixture.h"
#include "app/panels/ControlSection.h"
#include "app/panels/LookSlider.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

// Starts the camera manager, builds the card against it and places it on screen for the visibility
// and position checks.
class BackgroundSectionTest : public CameraPanelTest {
 protected:
  void SetUp() override {
    CameraPanelTest::SetUp();
    start();
    section = std::make_unique<BackgroundSection>(*manager);
    place(*section);
  }
  void TearDown() override {
    // The section goes first since it holds a reference to the manager and is connected to it,
    // before the base teardown runs.
    section.reset();
    CameraPanelTest::TearDown();
  }

  // Writes the whole adjustments value, as the card itself does, so refresh runs once per call.
  void edit(const std::function<void(VideoAdjustments&)>& change) {
    VideoAdjustments a = manager->adjustments();
    change(a);
    manager->setAdjustments(a);
  }
  // Reads what the row shows, after the row's format is applied.
  static QString text(LookSlider* row) { return row->block()->valueLabel()->text(); }
  // Visibility is judged relative to the section, which is the widget the fixture places.
  bool rowsShown() const { return shown(section->styleRows(), section.get()); }

  std::unique_ptr<BackgroundSection> section;
};

TEST_F(BackgroundSectionTest, OffShowsOnlyThePickerAndKeepsTheValuesForTheNextStyle) {
  EXPECT_EQ(section->card()->title(), "Background");
  SegmentedPicker* style = section->stylePicker();
  ASSERT_EQ(style->count(), 3);
  EXPECT_EQ(style->segment(0)->text(), "Off");
  EXPECT_EQ(style->segment(1)->text(), "Blur");
  EXPECT_EQ(style->segment(2)->text(), "Bokeh");
  EXPECT_EQ(style->currentIndex(), 0);
  EXPECT_FALSE(rowsShown());

  // A click on the "Bokeh" segment writes the style and shows the rows.
  QTest::mouseClick(style->segment(2), Qt::LeftButton);
  EXPECT_EQ(manager->adjustments().backgroundStyle, BackgroundStyle::bokeh);
  EXPECT_TRUE(rowsShown());
  // Moving the slider to its minimum writes an amount of 0.
  section->amountSlider()->block()->slider()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(text(section->amountSlider()), "0%");
  QTest::mouseClick(style->segment(0), Qt::LeftButton);
  EXPECT_EQ(manager->adjustments().backgroundStyle, BackgroundStyle::none);
  EXPECT_FALSE(rowsShown());
  QTest::mouseClick(style->segment(1), Qt::LeftButton);
  // Turning the style off and on again keeps the amount at 0 rather than restoring a default.
  EXPECT_EQ(manager->adjustments().backgroundAmount, 0) << "Off kept the amount";
  EXPECT_EQ(text(section->amountSlider()), "0%");
}

TEST_F(BackgroundSectionTest, TheTintColourRowAppearsAboveOnePercent) {
  edit([](VideoAdjustments& a) {
    a.backgroundStyle = BackgroundStyle::blur;
    a.backgroundTint = 0.01;
  });
  // 0.01 is not above the threshold, so the row is hidden even though the tint reads 1%.
  EXPECT_FALSE(shown(section->tintColorRow(), section.get()));
  EXPECT_EQ(text(section->tintSlider()), "1%");
  edit([](VideoAdjustments& a) { a.backgroundTint = 0.011; });
  // 0.011 is above the threshold and also rounds down to 1%, so only the row shows the difference.
  EXPECT_TRUE(shown(section->tintColorRow(), section.get()));
  EXPECT_EQ(text(section->tintSlider()), "1%");
  // The colour row sits between the tint and brightness rows.
  EXPECT_LT(section->tintSlider()->y(), section->tintColorRow()->y());
  EXPECT_LT(section->tintColorRow()->y(), section->brightnessSlider()->y());

  QSignalSpy assignments(manager.get(), &CameraManager::adjustmentsChanged);
  section->hueSlider()->triggerAction(QAbstractSlider::SliderToMaximum);
  // Moving the hue to its end gives exactly one assignment, and it leaves the tint as it was.
  ASSERT_EQ(assignments.count(), 1);
  EXPECT_EQ(manager->adjustments().backgroundHue, 180);
  EXPECT_EQ(manager->adjustments().backgroundTint, 0.011);
}

TEST_F(BackgroundSectionTest, ValueTextsOfTheRows) {
  edit([](VideoAdjustments& a) {
    a.backgroundStyle = BackgroundStyle::blur;
    a.backgroundAmount = 0.29;
    a.backgroundBrightness = -0.4;
    a.backgroundSaturation = 2;
  });
  // The percent is truncated, so 0.29 × 100 = 28.999... shows 28%.
  EXPECT_EQ(text(section->amountSlider()), "28%") << "0.29 x 100 is just below 29";
  // Brightness always carries a sign, and saturation has two decimals without one.
  EXPECT_EQ(text(section->brightnessSlider()), "-0.40");
  EXPECT_EQ(text(section->saturationSlider()), "2.00");
  edit([](VideoAdjustments& a) {
    a.backgroundAmount = 1;
    a.backgroundBrightness = 0.4;
  });
  EXPECT_EQ(text(section->amountSlider()), "100%");
  EXPECT_EQ(text(section->brightnessSlider()), "+0.40");
}

TEST_F(BackgroundSectionTest, ResetAppliesOnlyWhileAmountTintBrightnessOrSaturationDiffer) {
  QPushButton* reset = section->resetButton();
  // Style and hue alone never enable Reset, for either style.
  for (BackgroundStyle style : {BackgroundStyle::blur, BackgroundStyle::bokeh}) {
    edit([&](VideoAdjustments& a) {
      a.backgroundStyle = style;
      a.backgroundHue = 120;
    });
    EXPECT_FALSE(reset->isEnabled());
  }
  edit([](VideoAdjustments& a) { a.backgroundTint = 0.005; });
  EXPECT_FALSE(reset->isEnabled()) << "a tint this small does not count";
  // Each of the four values alone enables Reset; the edit is undone before the next one.
  for (const auto& change : std::vector<std::function<void(VideoAdjustments&)>>{
           [](VideoAdjustments& a) { a.backgroundAmount = 0.61; },
           [](VideoAdjustments& a) { a.backgroundTint = 0.02; },
           [](VideoAdjustments& a) { a.backgroundBrightness = -0.01; },
           [](VideoAdjustments& a) { a.backgroundSaturation = 0.9; }}) {
    VideoAdjustments before = manager->adjustments();
    edit(change);
    EXPECT_TRUE(reset->isEnabled());
    manager->setAdjustments(before);
  }
  // The hue set at the start stays through every edit and restore.
  EXPECT_EQ(manager->adjustments().backgroundHue, 120);
}

TEST_F(BackgroundSectionTest, ResetWritesItsFiveValuesOneByOneAndKeepsTheStyle) {
  edit([](VideoAdjustments& a) {
    a.backgroundStyle = BackgroundStyle::bokeh;
    a.backgroundAmount = 0.2;
    a.backgroundHue = -90;
    a.backgroundTint = 0.5;
    a.backgroundBrightness = 0.3;
    a.backgroundSaturation = 1.7;
    a.contrast = 1.2;
  });
  ASSERT_TRUE(shown(section->tintColorRow(), section.get()));
  QSignalSpy assignments(manager.get(), &CameraManager::adjustmentsChanged);
  QTest::mouseClick(section->resetButton(), Qt::LeftButton);
  // One assignment per field: amount, hue, tint, brightness and saturation.
  EXPECT_EQ(assignments.count(), 5);
  const VideoAdjustments& a = manager->adjustments();
  EXPECT_EQ(a.backgroundStyle, BackgroundStyle::bokeh);
  EXPECT_EQ(a.backgroundHue, 0);
  // Fields outside the five, such as contrast, are untouched.
  EXPECT_EQ(a.contrast, 1.2) << "the look is not the background's";
  EXPECT_FALSE(shown(section->tintColorRow(), section.get()));
  // The defaults as shown: amount 60%, tint 0%, brightness +0.00, saturation 1.00.
  EXPECT_EQ(text(section->amountSlider()), "60%");
  EXPECT_EQ(text(section->tintSlider()), "0%");
  EXPECT_EQ(text(section->brightnessSlider()), "+0.00");
  EXPECT_EQ(text(section->saturationSlider()), "1.00");
  EXPECT_FALSE(section->resetButton()->isEnabled());
}

TEST(BackgroundTintGradient, RunsFromCyanThroughRedBackToCyan) {
  const std::vector<double> hues = BackgroundSection::tintGradientHues();
  // Hue 0.5 at both ends and 0 (red) in the middle, so the track runs cyan, red, cyan.
  const std::vector<double> expected{0.5, 7.0 / 12, 2.0 / 3, 0.75, 5.0 / 6, 11.0 / 12, 0,
                                     1.0 / 12, 1.0 / 6, 0.25, 1.0 / 3, 5.0 / 12, 0.5};
  ASSERT_EQ(hues.size(), expected.size());
  for (std::size_t i = 0; i < hues.size(); ++i) EXPECT_NEAR(hues[i], expected[i], 1e-12) << i;
}

}  // namespace
}  // namespace orvella
