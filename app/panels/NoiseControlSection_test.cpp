/*
 * Tests the noise-control section against an AudioInputManager that the PanelTest fixture launches
 * with a microphone. The tests cover the default view, single-field edits and how many
 * noiseChanged signals they emit, and the preset menu's title following edits. They also check how
 * the AI model's load state changes the rows. Each test drives the widgets as a user would,
 * through clicks, slider actions and menu actions, then checks both the manager's stored settings
 * and what the section shows back.
 */
#include "app/panels/NoiseControlSection.h"

#include <QMenu>
#include <QSignalSpy>

#include "app/audio/AudioPresets.h"
#include "app/panels/PanelTestFixture.h"
#include "app/panels/ProgressSpinner.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

class NoiseControlSectionTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    launchWithMicrophone();
    // The section is built after the manager is launched, since its constructor reads the settings
    // through refresh.
    section_ = std::make_unique<NoiseControlSection>(*manager);
    section_->show();
  }
  void TearDown() override {
    // The section holds a reference to the manager, so it is destroyed before the fixture tears
    // down.
    section_.reset();
    PanelTest::TearDown();
  }
  bool shows(QWidget* w) { return shown(w, section_.get()); }
  // Triggers the menu action whose text equals name, as a user's pick would; an unknown name fails
  // the test instead of doing nothing.
  void choosePreset(const char* name) {
    for (QAction* item : section_->presetMenu()->itemMenu()->actions()) {
      if (item->text() == name) return item->trigger();
    }
    FAIL() << name;
  }

  std::unique_ptr<NoiseControlSection> section_;
};

// The default settings match the built-in preset at index 0, titled "Off"; with the gate off, the
// threshold is dimmed yet shows its stored -50 dB, and the hum picker is hidden.
TEST_F(NoiseControlSectionTest, DefaultSettingsReadOffWithTheStoredThresholdGreyedOut) {
  EXPECT_EQ(section_->presetMenu()->title(), "Off");
  EXPECT_EQ(section_->presetMenu()->checkedIndex(), 0);
  EXPECT_FALSE(section_->thresholdBlock()->isEnabled());
  EXPECT_DOUBLE_EQ(PanelStyle::opacity(section_->thresholdBlock()), PanelStyle::kDimmedOpacity);
  EXPECT_EQ(section_->thresholdBlock()->valueLabel()->text(), "-50 dB");
  EXPECT_EQ(section_->strengthBlock()->valueLabel()->text(), "0%");
  EXPECT_EQ(section_->strengthBlock()->titleLabel()->text(), "Steady-noise reduction");
  EXPECT_FALSE(shows(section_->humPicker()));
}

TEST_F(NoiseControlSectionTest, EachEditAssignsTheSettingsOnceWithOneFieldChanged) {
  QSignalSpy assigned(manager.get(), &AudioInputManager::noiseChanged);
  section_->gateSwitch()->click();
  EXPECT_EQ(assigned.count(), 1);
  NoiseSettings expected;
  expected.gateEnabled = true;
  EXPECT_EQ(manager->noise(), expected);
  EXPECT_TRUE(section_->thresholdBlock()->isEnabled());
  EXPECT_DOUBLE_EQ(PanelStyle::opacity(section_->thresholdBlock()), 1.0);

  section_->thresholdBlock()->slider()->triggerAction(QAbstractSlider::SliderToMinimum);
  expected.gateThresholdDB = -70;
  EXPECT_EQ(manager->noise(), expected);
  EXPECT_EQ(section_->thresholdBlock()->valueLabel()->text(), "-70 dB");

  section_->humSwitch()->click();
  ASSERT_TRUE(shows(section_->humPicker()));
  // The default frequency is 50 Hz, so segment 0 is selected when the picker first appears.
  EXPECT_EQ(section_->humPicker()->currentIndex(), 0);
  section_->humPicker()->segment(1)->click();
  expected.humFilterEnabled = true;
  expected.humFrequencyHz = 60;
  EXPECT_EQ(manager->noise(), expected);
  section_->humSwitch()->click();  // off hides the picker and keeps the choice
  EXPECT_FALSE(shows(section_->humPicker()));
  EXPECT_EQ(manager->noise().humFrequencyHz, 60);
  section_->humSwitch()->click();
  EXPECT_EQ(section_->humPicker()->currentIndex(), 1);

  section_->strengthBlock()->slider()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(manager->noise().reductionStrength, 1.0);
  EXPECT_EQ(section_->strengthBlock()->valueLabel()->text(), "100%");
  section_->clickSwitch()->click();
  EXPECT_TRUE(manager->noise().clickSuppressionEnabled);
  // Eight assignments in all, one per edit: gate, threshold, hum on, 60 Hz segment, hum off, hum
  // on again, strength, click suppressor.
  EXPECT_EQ(assigned.count(), 8);
}

TEST_F(NoiseControlSectionTest, TheMenuTitleFollowsEveryEditAndPresetsAssignInOneGo) {
  choosePreset("Light");
  EXPECT_EQ(manager->noise(), NoisePreset::builtIn()[1].settings);
  EXPECT_EQ(section_->presetMenu()->title(), "Light");
  EXPECT_EQ(section_->presetMenu()->checkedIndex(), 1);

  // One step off Light's threshold leaves no preset matching, so the title becomes "Custom" and
  // nothing is checked.
  section_->thresholdBlock()->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(section_->presetMenu()->title(), "Custom");
  EXPECT_EQ(section_->presetMenu()->checkedIndex(), -1);
  choosePreset("Light");
  EXPECT_EQ(section_->presetMenu()->title(), "Light");

  QSignalSpy assigned(manager.get(), &AudioInputManager::noiseChanged);
  // Several fields differ from Light, yet the preset is assigned in one noiseChanged.
  choosePreset("AI Isolation");
  EXPECT_EQ(assigned.count(), 1);
  EXPECT_TRUE(manager->noise().aiDenoiseEnabled);
  EXPECT_FALSE(manager->noise().gateEnabled);
  EXPECT_FALSE(manager->noise().humFilterEnabled);
  EXPECT_EQ(manager->noise().reductionStrength, 1.0);
}

TEST_F(NoiseControlSectionTest, TheModelsLoadStateShowsAcrossTheRows) {
  using Probe = AudioInputManagerProbe;
  const QString classicalCaption = QStringLiteral(
      "Reduction learns the room during quiet moments — fans, hums and washing machines fade after a few seconds. "
      "Watch it work on the spectrum above.");
  // Each row gives the switch, the model state and the expected spinner, failure line and
  // AI-active result; only switch on with model ready is active, and switch on while idle shows
  // neither spinner nor failure.
  struct Case {
    bool ai;
    AIDenoiserState state;
    bool spinner, failure, aiActive;
  } cases[] = {
      {false, AIDenoiserState::ready, false, false, false}, {true, AIDenoiserState::idle, false, false, false},
      {true, AIDenoiserState::loading, true, false, false}, {true, AIDenoiserState::ready, false, false, true},
      {true, AIDenoiserState::failed, false, true, false},
  };
  for (const auto& c : cases) {
    NoiseSettings n = manager->noise();
    n.aiDenoiseEnabled = c.ai;
    // Click suppression is turned on so the dimmed row can be seen keeping its switch checked.
    n.clickSuppressionEnabled = true;
    manager->setNoise(n);
    Probe::setAIDenoiserState(*manager, c.state);
    SCOPED_TRACE(::testing::Message() << "ai " << c.ai << " state " << static_cast<int>(c.state));
    EXPECT_EQ(section_->aiSwitch()->isChecked(), c.ai);
    EXPECT_EQ(shows(section_->aiSpinner()), c.spinner);
    EXPECT_EQ(shows(section_->failureLine()), c.failure);
    EXPECT_EQ(section_->clickRow()->isEnabled(), !c.aiActive);
    EXPECT_DOUBLE_EQ(PanelStyle::opacity(section_->clickRow()), c.aiActive ? PanelStyle::kDimmedOpacity : 1.0);
    EXPECT_TRUE(section_->clickSwitch()->isChecked());  // the stored value stays shown
    EXPECT_EQ(section_->strengthBlock()->titleLabel()->text(), c.aiActive ? "Noise removal" : "Steady-noise reduction");
    EXPECT_EQ(section_->captionLabel()->text() == classicalCaption, !c.aiActive);
    EXPECT_EQ(section_->clickSwitch()->toolTip().startsWith("Covered by AI voice isolation"), c.aiActive);
    // The strength slider stays enabled in every case; only its title changes.
    EXPECT_TRUE(section_->strengthBlock()->isEnabled());
  }
  EXPECT_EQ(section_->failureLine()->text(), "Model failed to load — classical reduction stays active");
}

}  // namespace
}  // namespace orvella
