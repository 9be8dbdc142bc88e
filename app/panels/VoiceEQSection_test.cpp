/*
 * Exercises VoiceEQSection against a live AudioInputManager launched with a microphone. The tests
 * check the band titles and the "Flat" start, that a preset writes the EQ before the compressor
 * and refreshes the card, and that one slider changes only its own gain within ±12 dB.
 */
#include "app/panels/VoiceEQSection.h"

#include <QMenu>
#include <QSignalSpy>

#include "app/panels/PanelTestFixture.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

class VoiceEQSectionTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    launchWithMicrophone();
    // The section is built only after the microphone is launched, so its first refresh reads the
    // running manager.
    section_ = std::make_unique<VoiceEQSection>(*manager);
    section_->show();
  }
  void TearDown() override {
    // The section holds a reference to the manager, so it is destroyed before the fixture tears
    // the manager down.
    section_.reset();
    PanelTest::TearDown();
  }
  void choosePreset(const QString& name) {
    // Compares each item with the escaped form of the name, so names with special characters such
    // as "Bright & Light" still match.
    for (QAction* item : section_->presetMenu()->itemMenu()->actions()) {
      if (item->text() == PullDownMenu::escaped(name)) return item->trigger();
    }
    // Reached only when no item matches; the test fails and names the preset.
    FAIL() << name.toStdString();
  }

  std::unique_ptr<VoiceEQSection> section_;
};

TEST_F(VoiceEQSectionTest, AFlatCurveReadsFlatUntilTheCompressorJoins) {
  EXPECT_EQ(section_->presetMenu()->title(), "Flat");
  EXPECT_EQ(section_->presetMenu()->checkedIndex(), 0);
  const char* labels[] = {"Depth · 120 Hz", "Body · 250 Hz", "Presence · 3.5 kHz", "Air · 10 kHz"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(section_->band(i)->titleLabel()->text(), QString::fromUtf8(labels[i]));
    EXPECT_EQ(section_->band(i)->valueLabel()->text(), "+0.0 dB");
  }
  // Turning on the compressor alone leaves the state matching no preset, so the title falls back
  // to "Custom EQ" with no item checked.
  section_->compressorSwitch()->click();
  EXPECT_TRUE(manager->compressorEnabled());
  EXPECT_EQ(section_->presetMenu()->title(), "Custom EQ");
  EXPECT_EQ(section_->presetMenu()->checkedIndex(), -1);
}

TEST_F(VoiceEQSectionTest, APresetSetsTheCurveThenTheCompressor) {
  QSignalSpy eq(manager.get(), &AudioInputManager::eqChanged);
  QSignalSpy compressor(manager.get(), &AudioInputManager::compressorEnabledChanged);
  std::vector<char> order;
  // Records the order of the two signals: 'e' for the EQ and 'c' for the compressor.
  QObject::connect(manager.get(), &AudioInputManager::eqChanged, [&] { order.push_back('e'); });
  QObject::connect(manager.get(), &AudioInputManager::compressorEnabledChanged, [&] { order.push_back('c'); });
  choosePreset("Studio Booth");
  // Studio Booth's gains are depth 5, body 2, presence 1 and air -1.
  EXPECT_EQ(manager->eq(), (EQSettings{5, 2, 1, -1}));
  EXPECT_TRUE(manager->compressorEnabled());
  EXPECT_EQ(order, (std::vector<char>{'e', 'c'}));
  EXPECT_EQ(section_->presetMenu()->title(), "Studio Booth");
  EXPECT_EQ(section_->band(0)->valueLabel()->text(), "+5.0 dB");
  EXPECT_EQ(section_->band(3)->valueLabel()->text(), "-1.0 dB");
  EXPECT_TRUE(section_->compressorSwitch()->isChecked());

  // Warm has the compressor off, so this checks a preset can also switch it off.
  choosePreset("Warm");
  EXPECT_FALSE(manager->compressorEnabled());
  choosePreset("Bright & Light");
  EXPECT_EQ(section_->presetMenu()->title(), "Bright & Light");
}

TEST_F(VoiceEQSectionTest, ABandSliderChangesOnlyItsGainWithinTwelveDecibels) {
  // Distinct starting gains show which single field each slider action changed.
  manager->setEq(EQSettings{1, 2, 3, 4});
  // The slider's maximum and minimum map to exactly +12 and -12 dB.
  section_->band(2)->slider()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(manager->eq(), (EQSettings{1, 2, 12, 4}));
  EXPECT_EQ(section_->band(2)->valueLabel()->text(), "+12.0 dB");
  section_->band(0)->slider()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(manager->eq(), (EQSettings{-12, 2, 12, 4}));
  EXPECT_EQ(section_->band(0)->valueLabel()->text(), "-12.0 dB");
}

}  // namespace
}  // namespace orvella
