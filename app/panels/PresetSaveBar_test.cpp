/*
 * Checks the save bar's trimming, when it emits saveRequested, and that its card's open state is
 * shared between bars.
 */
#include "app/panels/PresetSaveBar.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/panels/ControlSection.h"
#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

class PresetSaveBarTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory defaults store, so the card's stored open flag starts unset.
  // TearDown swaps in another empty store so no state reaches later tests.
  void SetUp() override { DefaultsStore::setStandard(defaults_); }
  void TearDown() override { DefaultsStore::setStandard(std::make_shared<MemoryDefaults>()); }
  std::shared_ptr<MemoryDefaults> defaults_ = std::make_shared<MemoryDefaults>();
};

TEST_F(PresetSaveBarTest, TrimsSpacesAndTabsButNotLineBreaksOrInnerSpaces) {
  struct Case {
    QString typed;
    QString saved;
  } cases[] = {
      {"  Studio Daylight  ", "Studio Daylight"},
      {"\tWarm\t ", "Warm"},
      {QString::fromUtf8("\u00a0\u2003Deep Booth\u3000"), "Deep Booth"},
      {"\nBooth\n", "\nBooth\n"},
      {"   ", ""},
      {"\t \t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PresetSaveBar::trimmedName(c.typed), c.saved) << c.typed.toStdString();
}

TEST_F(PresetSaveBarTest, ReturnSavesTheTrimmedNameAndEmptiesTheField) {
  PresetSaveBar bar(QStringLiteral("Preset name (e.g. Studio Daylight)"));
  bar.show();
  EXPECT_EQ(bar.nameField()->placeholderText(), "Preset name (e.g. Studio Daylight)");
  QSignalSpy saved(&bar, &PresetSaveBar::saveRequested);
  // Each typed character fires textChanged, so Save is already enabled when Return is pressed.
  QTest::keyClicks(bar.nameField(), QStringLiteral("  Studio Daylight  "));
  EXPECT_TRUE(bar.saveButton()->isEnabled());
  QTest::keyClick(bar.nameField(), Qt::Key_Return);
  ASSERT_EQ(saved.count(), 1);
  EXPECT_EQ(saved[0][0].toString(), "Studio Daylight");
  EXPECT_TRUE(bar.nameField()->text().isEmpty());
  EXPECT_FALSE(bar.saveButton()->isEnabled());
}

TEST_F(PresetSaveBarTest, ABlankNameCanBeNeitherClickedNorSubmitted) {
  PresetSaveBar bar(QStringLiteral("Preset name (e.g. Deep Booth)"));
  bar.show();
  QSignalSpy saved(&bar, &PresetSaveBar::saveRequested);
  QTest::keyClicks(bar.nameField(), QStringLiteral("   "));
  EXPECT_FALSE(bar.saveButton()->isEnabled());
  QTest::keyClick(bar.nameField(), Qt::Key_Return);
  EXPECT_EQ(saved.count(), 0);
  EXPECT_EQ(bar.nameField()->text(), "   ");
}

TEST_F(PresetSaveBarTest, TheSaveButtonSavesDuplicatesToo) {
  PresetSaveBar bar(QStringLiteral("Preset name"));
  QSignalSpy saved(&bar, &PresetSaveBar::saveRequested);
  for (int i = 0; i < 2; ++i) {
    // setText fires textChanged, which enables Save before the click. The bar keeps no list of
    // earlier names, so the repeat is emitted too.
    bar.nameField()->setText(QStringLiteral("Warm"));
    bar.saveButton()->click();
  }
  ASSERT_EQ(saved.count(), 2);
  EXPECT_EQ(saved[1][0].toString(), "Warm");
}

TEST_F(PresetSaveBarTest, ClosingTheCardOnOneTabClosesItOnTheOther) {
  PresetSaveBar camera(QStringLiteral("Preset name (e.g. Studio Daylight)"));
  PresetSaveBar mic(QStringLiteral("Preset name (e.g. Deep Booth)"));
  EXPECT_EQ(camera.card()->title(), "Save Current Setup as Preset");
  // The card is expected to start open, so one toggle stores false under a key built from its
  // title, and the other bar's card reports closed as well.
  camera.card()->toggle();
  EXPECT_FALSE(mic.card()->isExpanded());
  EXPECT_FALSE(defaults_->boolForKey("section-expanded-Save Current Setup as Preset"));
}

}  // namespace
}  // namespace orvella
