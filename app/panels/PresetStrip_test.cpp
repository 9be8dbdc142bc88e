#include "app/panels/PresetStrip.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>

namespace orvella {
namespace {

const QUuid kA = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000A"));
const QUuid kB = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000B"));

TEST(PresetStrip, WithNoPresetsShowsNothingAtAll) {
  QWidget tab;
  auto* strip = new PresetStrip(&tab);
  tab.show();
  strip->setPresets({}, std::nullopt);
  EXPECT_FALSE(strip->isVisible());
  EXPECT_TRUE(strip->chips().empty());
  strip->setPresets({{kA, "Warm"}}, std::nullopt);
  EXPECT_TRUE(strip->isVisible());
  strip->setPresets({}, kA);
  EXPECT_FALSE(strip->isVisible());
}

TEST(PresetStrip, MarksOnlyTheChipWhoseIDIsActive) {
  PresetStrip strip;
  strip.setPresets({{kA, "Warm"}, {kB, "Bright"}}, kB);
  auto chips = strip.chips();
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0]->text(), "Warm");
  EXPECT_FALSE(PresetStrip::isActive(chips[0]));
  EXPECT_TRUE(PresetStrip::isActive(chips[1]));
  for (std::optional<QUuid> none : {std::optional<QUuid>(), std::optional<QUuid>(QUuid::createUuid())}) {
    strip.setPresets({{kA, "Warm"}, {kB, "Bright"}}, none);
    for (QAbstractButton* chip : strip.chips()) EXPECT_FALSE(PresetStrip::isActive(chip));
  }
}

TEST(PresetStrip, ChipsWithOneNameApplyTheirOwnPreset) {
  PresetStrip strip;
  strip.setPresets({{kA, "Warm"}, {kB, "Warm"}}, std::nullopt);
  QSignalSpy apply(&strip, &PresetStrip::applyRequested);
  strip.chips()[1]->click();
  strip.chips()[0]->click();
  ASSERT_EQ(apply.count(), 2);
  EXPECT_EQ(apply[0][0].value<QUuid>(), kB);
  EXPECT_EQ(apply[1][0].value<QUuid>(), kA);
}

TEST(PresetStrip, TheContextMenuDeletesAtOnceUnderTheCurlyQuotedName) {
  PresetStrip strip;
  strip.setPresets({{kA, "Warm"}, {kB, "R&B"}}, std::nullopt);
  QSignalSpy remove(&strip, &PresetStrip::deleteRequested);
  std::unique_ptr<QMenu> menu(strip.makeContextMenu(strip.chips()[0]));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Delete “Warm”");
  menu->actions()[0]->trigger();
  ASSERT_EQ(remove.count(), 1);
  EXPECT_EQ(remove[0][0].value<QUuid>(), kA);
  std::unique_ptr<QMenu> other(strip.makeContextMenu(strip.chips()[1]));
  EXPECT_EQ(other->actions()[0]->text(), "Delete “R&&B”");  // shown as R&B, not a mnemonic
}

TEST(PresetStrip, ACallerMayRebuildTheStripFromInsideAClick) {
  PresetStrip strip;
  strip.setPresets({{kA, "Warm"}, {kB, "Bright"}}, std::nullopt);
  QObject::connect(&strip, &PresetStrip::applyRequested, &strip,
                   [&](QUuid id) { strip.setPresets({{kA, "Warm"}, {kB, "Bright"}}, id); });
  strip.chips()[0]->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(strip.chips().size(), 2u);
  EXPECT_TRUE(PresetStrip::isActive(strip.chips()[0]));
}

TEST(PresetStrip, AnOrdinaryMouseWheelScrollsChipsBeyondTheEdgeIntoView) {
  PresetStrip strip;
  std::vector<PresetStrip::Entry> presets;
  for (int i = 0; i < 12; ++i) presets.push_back({QUuid::createUuid(), QStringLiteral("Preset number %1").arg(i)});
  strip.setPresets(presets, std::nullopt);
  strip.resize(300, strip.height());
  strip.show();
  QCoreApplication::processEvents();
  auto* scroll = strip.findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  QScrollBar* bar = scroll->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  ASSERT_EQ(bar->value(), 0);
  // A wheel without a horizontal axis turns downwards, then back up.
  for (int turn : {-120, 120}) {
    const int before = bar->value();
    const QPointF at(10, 5);
    QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, turn), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll->viewport(), &wheel);
    if (turn < 0) {
      EXPECT_GT(bar->value(), before);
    } else {
      EXPECT_LT(bar->value(), before);
    }
  }
}

}  // namespace
}  // namespace orvella
