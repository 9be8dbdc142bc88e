// The look card and its slider row: the menu of built-in looks and its title, the ten sliders
// with their value texts, "Reset Look", and every edit as one assignment of the whole value.
#include "app/panels/LookSection.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/panels/CameraPanelTestFixture.h"
#include "app/panels/ControlSection.h"
#include "app/panels/LookSlider.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

class LookSectionTest : public CameraPanelTest {
 protected:
  // Each test starts the camera manager and places a fresh section. TearDown deletes the section
  // before the fixture's own teardown.
  void SetUp() override {
    CameraPanelTest::SetUp();
    start();
    section = std::make_unique<LookSection>(*manager);
    place(*section);
  }
  void TearDown() override {
    section.reset();
    CameraPanelTest::TearDown();
  }

  // Collects the value labels in slider order, so all ten texts can be compared at once.
  QStringList valueTexts() const {
    QStringList texts;
    for (LookSlider* slider : section->sliders()) texts << slider->block()->valueLabel()->text();
    return texts;
  }
  // Triggers the menu item with the given text, as a click on it would.
  void choose(const QString& look) {
    for (QAction* item : section->lookMenu()->itemMenu()->actions()) {
      if (item->text() == look) item->trigger();
    }
  }
  // Changes one field through a whole assignment, the same way the sliders do.
  void setAdjustment(double VideoAdjustments::*field, double value) {
    VideoAdjustments a = manager->adjustments();
    a.*field = value;
    manager->setAdjustments(a);
  }

  std::unique_ptr<LookSection> section;
};

TEST_F(LookSectionTest, AtTheDefaultsTheMenuReadsNeutralWithItsCheckmarkAndResetIsOff) {
  EXPECT_EQ(section->card()->title(), "Look — applies to Orvella output");
  // The defaults match the first look, Neutral, so its item is checked.
  EXPECT_EQ(section->lookMenu()->text(), "Neutral");
  EXPECT_EQ(section->lookMenu()->checkedIndex(), 0);
  QStringList items;
  for (QAction* item : section->lookMenu()->itemMenu()->actions()) items << item->text();
  EXPECT_EQ(items, (QStringList{"Neutral", "Broadcast", "Golden Hour", "Cool Studio", "Noir"}));
  EXPECT_FALSE(section->resetButton()->isEnabled());
  EXPECT_EQ(valueTexts(),
            (QStringList{"6500K", "+0", "+0.00 EV", "+0.00", "1.00", "1.00", "+0.00", "0.00", "1.00", "0.00"}));
  QStringList titles;
  for (LookSlider* slider : section->sliders()) titles << slider->block()->titleLabel()->text();
  EXPECT_EQ(titles, (QStringList{"Warmth", "Tint", "Exposure", "Brightness", "Contrast", "Saturation", "Vibrance",
                                 "Sharpness", "Gamma", "Vignette"}));
}

// Golden Hour is the third item, index 2, and sets all ten values listed below.
TEST_F(LookSectionTest, ALookSetsTheTenValuesUntilASliderMovesAwayFromIt) {
  choose("Golden Hour");
  EXPECT_EQ(section->lookMenu()->text(), "Golden Hour");
  EXPECT_EQ(section->lookMenu()->checkedIndex(), 2);
  EXPECT_EQ(valueTexts(),
            (QStringList{"7700K", "+4", "+0.08 EV", "+0.00", "1.04", "1.12", "+0.10", "0.20", "1.00", "0.35"}));
  EXPECT_TRUE(section->resetButton()->isEnabled());

  QSignalSpy assignments(manager.get(), &CameraManager::adjustmentsChanged);
  section->sliders()[4]->block()->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // contrast
  ASSERT_EQ(assignments.count(), 1) << "one assignment per move";
  // A single step moves a hundredth of the 0.7 to 1.3 span, so 1.04 becomes about 1.046, which
  // matches no look.
  EXPECT_NEAR(manager->adjustments().contrast, 1.04 + 0.6 / 100, 1e-3);
  EXPECT_EQ(manager->adjustments().temperature, 7700) << "the other values stay";
  EXPECT_EQ(section->lookMenu()->text(), "Custom Look");
  EXPECT_EQ(section->lookMenu()->checkedIndex(), -1);
  // The moved value is also stored under the manager's key, and decoding it gives back the same
  // adjustments.
  const auto stored = defaults.dataForKey(CameraManager::kVideoAdjustmentsKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(json::decode<VideoAdjustments>(std::string(stored->begin(), stored->end())), manager->adjustments());
}

// A look sets only picture values, so the blur style, amount and hue set beforehand survive
// choosing Noir.
TEST_F(LookSectionTest, ALookKeepsTheBackground) {
  VideoAdjustments blurred;
  blurred.backgroundStyle = BackgroundStyle::blur;
  blurred.backgroundAmount = 0.3;
  blurred.backgroundHue = 40;
  manager->setAdjustments(blurred);
  choose("Noir");
  EXPECT_EQ(manager->adjustments().backgroundStyle, BackgroundStyle::blur);
  EXPECT_EQ(manager->adjustments().backgroundAmount, 0.3);
  EXPECT_EQ(manager->adjustments().backgroundHue, 40);
  EXPECT_EQ(manager->adjustments().saturation, 0);
  EXPECT_EQ(section->lookMenu()->text(), "Noir");
}

TEST_F(LookSectionTest, ResetLookReturnsTheBackgroundToItsDefaultsToo) {
  setAdjustment(&VideoAdjustments::backgroundAmount, 0.9);
  VideoAdjustments a = manager->adjustments();
  a.backgroundStyle = BackgroundStyle::blur;
  manager->setAdjustments(a);
  // Background values changed alone still match Neutral, yet Reset is enabled because the
  // adjustments differ from the defaults.
  EXPECT_EQ(section->lookMenu()->text(), "Neutral") << "the background takes no part in the look";
  ASSERT_TRUE(section->resetButton()->isEnabled());
  QSignalSpy assignments(manager.get(), &CameraManager::adjustmentsChanged);
  // One click makes one assignment back to the defaults, and Reset then disables itself.
  QTest::mouseClick(section->resetButton(), Qt::LeftButton);
  EXPECT_EQ(assignments.count(), 1);
  EXPECT_EQ(manager->adjustments(), VideoAdjustments());
  EXPECT_FALSE(section->resetButton()->isEnabled());
}

TEST_F(LookSectionTest, ValueTextsCutWholeNumbersAndFormatTheRest) {
  // 6543.9 K cuts to "6543K", -12.4 formats with %+.0f to "-12", and 0.5 EV formats to "+0.50 EV".
  setAdjustment(&VideoAdjustments::temperature, 6543.9);
  setAdjustment(&VideoAdjustments::tint, -12.4);
  setAdjustment(&VideoAdjustments::exposureEV, 0.5);
  EXPECT_EQ(valueTexts().mid(0, 3), (QStringList{"6543K", "-12", "+0.50 EV"}));
}

TEST_F(LookSectionTest, SlidersFollowChangesMadeElsewhere) {
  setAdjustment(&VideoAdjustments::gamma, 1.6);
  ValueSlider* gamma = section->sliders()[8]->block()->slider();
  // Gamma's range is 0.6 to 1.6, so its top puts the slider at the last step, kSteps, and its
  // bottom puts it at 0.
  EXPECT_EQ(gamma->QSlider::value(), ValueSlider::kSteps);
  EXPECT_EQ(section->sliders()[8]->valueText(), "1.60");
  setAdjustment(&VideoAdjustments::gamma, 0.6);
  EXPECT_EQ(gamma->QSlider::value(), 0);
}

}  // namespace
}  // namespace orvella
