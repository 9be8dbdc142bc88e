/*
 * Drives an InputGainSection against a launched audio manager and checks each path from control to
 * manager and back. It covers slider and switch writes, and the percent text and accessible
 * description after each published gain. It also covers the no-gain note and the result line's
 * choice between summary and makeup gain. Finally, it checks the swap between calibrate button and
 * calibration pane, with focus following the click. The probe sets calibration state directly on
 * the manager.
 */
#include "app/panels/InputGainSection.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <utility>

#include "app/panels/CalibrationPane.h"
#include "app/panels/PanelTestFixture.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

class InputGainSectionTest : public PanelTest {
 protected:
  // The section is shown at once, since child widgets only count as visible once their top-level
  // widget is shown.
  std::unique_ptr<InputGainSection> section() {
    auto s = std::make_unique<InputGainSection>(*manager);
    s->show();
    return s;
  }
  using Probe = AudioInputManagerProbe;
};

TEST_F(InputGainSectionTest, TheSliderWritesTheDeviceAndShowsTheCutPercentage) {
  launchWithMicrophone();
  ASSERT_TRUE(manager->gainAdjustable());
  auto s = section();
  EXPECT_TRUE(shown(s->gainControls(), s.get()));
  EXPECT_FALSE(shown(s->noGainNote(), s.get()));

  // Moving to the maximum sends 1.0 to the manager through the edited signal, and the label then
  // reads the manager's gain back as 100%.
  s->gainSlider()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_FLOAT_EQ(manager->gain(), 1.0f);
  EXPECT_EQ(s->gainText()->text(), "100%");
  // The gain is single precision and so is its product with 100: 0.29 reads 29, not 28.
  for (auto [gain, text] : {std::pair{0.999f, "99%"}, std::pair{0.427f, "42%"}, std::pair{0.29f, "29%"},
                            std::pair{0.57f, "57%"}}) {
    // Each value goes through the manager, not the slider. 0.999 reads 99% and 0.427 reads 42%, so
    // the percent is cut, not rounded.
    manager->setGain(gain);
    EXPECT_EQ(s->gainText()->text(), text);
  }
  // The switch's click must reach the manager's auto-level setting.
  s->autoLevelSwitch()->click();
  EXPECT_TRUE(manager->autoLevelEnabled());
}

// A screen reader names the slider and reads its value as the section shows it, also after the
// engine publishes a new gain (its own, a preset's, the rider's).
TEST_F(InputGainSectionTest, AScreenReaderHearsTheGainAsShownAfterEveryChange) {
  launchWithMicrophone();
  auto s = section();
  // The accessible interface reports the slider's accessible name and description, and refresh
  // keeps the description equal to the percent text.
  QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(s->gainSlider());
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->text(QAccessible::Name), "Input gain");
  for (auto [gain, text] : {std::pair{0.57f, "57%"}, std::pair{0.2f, "20%"}, std::pair{1.0f, "100%"}}) {
    manager->setGain(gain);
    EXPECT_EQ(slider->text(QAccessible::Description), text);
  }
}

// "Calibrate Mic Dial…" and "Done" replace each other: the focus goes with the click.
TEST_F(InputGainSectionTest, TheFocusGoesFromTheCalibrationButtonToDoneAndBack) {
  launchWithMicrophone();
  auto s = section();
  // Focus is reported only for an active window, so the section is made active before the clicks.
  QApplication::setActiveWindow(s.get());
  QTest::mouseClick(s->calibrateButton(), Qt::LeftButton);
  ASSERT_TRUE(manager->calibrating());
  EXPECT_EQ(QApplication::focusWidget(), s->calibrationPane()->doneButton());
  QTest::mouseClick(s->calibrationPane()->doneButton(), Qt::LeftButton);
  ASSERT_FALSE(manager->calibrating());
  EXPECT_EQ(QApplication::focusWidget(), s->calibrateButton());
}

TEST_F(InputGainSectionTest, ADeviceWithoutGainShowsTheNoteButKeepsCalibration) {
  // "Fixed Mic" is launched as the device, and the test asserts its gain is not adjustable.
  addMic("Fixed Mic");
  launch();
  ASSERT_FALSE(manager->gainAdjustable());
  auto s = section();
  EXPECT_FALSE(shown(s->gainControls(), s.get()));
  EXPECT_TRUE(shown(s->noGainNote(), s.get()));
  EXPECT_EQ(s->noGainNote()->text(), "This device doesn't expose a hardware gain control.");
  EXPECT_TRUE(shown(s->calibrateButton(), s.get()));
}

TEST_F(InputGainSectionTest, TheResultLinePrefersTheSummaryOverTheMakeupGain) {
  launchWithMicrophone();
  auto s = section();
  // Each case sets the makeup gain and then the summary, and a null line means the result line
  // must be hidden. The last case shows that a summary appears even with zero makeup gain.
  struct Case {
    float makeup;
    std::optional<std::string> summary;
    const char* line;  // none: no line
  } cases[] = {
      {0.1f, std::nullopt, nullptr},
      {0.2f, std::nullopt, "Includes +0 dB clean makeup gain from calibration."},
      {6.4f, std::nullopt, "Includes +6 dB clean makeup gain from calibration."},
      {6.4f, "Dial +4 dB, makeup +2 dB", "Dial +4 dB, makeup +2 dB"},
      {0, "Dial +4 dB, makeup +2 dB", "Dial +4 dB, makeup +2 dB"},
  };
  for (const auto& c : cases) {
    manager->setMakeupGainDB(c.makeup);
    // Both setters cause manager signals, so the section has already refreshed when the checks
    // run.
    Probe::setCalibrationSummary(*manager, c.summary);
    SCOPED_TRACE(c.makeup);
    EXPECT_EQ(shown(s->resultLine(), s.get()), c.line != nullptr);
    if (c.line) {
      EXPECT_EQ(s->resultLine()->text(), QString::fromUtf8(c.line));
    }
  }
}

TEST_F(InputGainSectionTest, CalibrationReplacesTheButtonWithTheGuideUntilDone) {
  launchWithMicrophone();
  // A makeup gain of 3 dB gives the result line text, so both its hiding during calibration and
  // its return after Done can be seen.
  manager->setMakeupGainDB(3);
  auto s = section();
  s->calibrateButton()->click();
  ASSERT_TRUE(manager->calibrating());
  EXPECT_FALSE(shown(s->calibrateButton(), s.get()));
  EXPECT_FALSE(shown(s->resultLine(), s.get()));
  ASSERT_TRUE(shown(s->calibrationPane(), s.get()));
  EXPECT_EQ(s->calibrationPane()->heading(), "Listening to: Desk Mic");
  EXPECT_EQ(s->calibrationPane()->verdictLabel()->text(), "Listening — speak at your normal volume…");

  // This sets a level of -20 dB and a speech peak of -12 dB. The verdict label must match what the
  // pane's verdict function gives for that peak and the manager's zone.
  Probe::setCalibrationLevels(*manager, -20, -12);
  EXPECT_EQ(s->calibrationPane()->verdictLabel()->text(),
            CalibrationPane::verdict(-12, manager->calibrationZone()).text);

  s->calibrationPane()->doneButton()->click();
  EXPECT_FALSE(manager->calibrating());
  EXPECT_TRUE(shown(s->calibrateButton(), s.get()));
  EXPECT_FALSE(shown(s->calibrationPane(), s.get()));
  EXPECT_TRUE(shown(s->resultLine(), s.get()));
}

TEST_F(InputGainSectionTest, WithNoDeviceSelectedThePaneNamesTheSystemDefault) {
  launchWithMicrophone();
  // Clearing the selected device makes the pane's heading fall back to the system default input.
  manager->setSelectedDeviceID(std::nullopt);
  auto s = section();
  s->calibrateButton()->click();
  EXPECT_EQ(s->calibrationPane()->heading(), "Listening to: system default input");
}

}  // namespace
}  // namespace orvella
