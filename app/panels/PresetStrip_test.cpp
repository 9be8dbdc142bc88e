#include "app/panels/PresetStrip.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <functional>

namespace orvella {
namespace {

const QUuid kA = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000A"));
const QUuid kB = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000B"));
const QUuid kC = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000C"));

// Counts the focus the watched widgets get.
struct FocusCount : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) ++count;
    return false;
  }
};

// A strip between two buttons in a shown, active window, as a tab holds it.
struct StripInAWindow {
  QWidget window;
  QPushButton* before = new QPushButton("Before");
  PresetStrip* strip = new PresetStrip;
  QPushButton* after = new QPushButton("After");
  StripInAWindow() {
    auto* row = new QHBoxLayout(&window);
    row->addWidget(before);
    row->addWidget(strip);
    row->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
  }
  QStringList chipNames() const {
    QStringList names;
    for (QAbstractButton* chip : strip->chips()) names << chip->text();
    return names;
  }
  // The open context menu's items.
  static QStringList openMenu() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return {};
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    menu->close();
    return items;
  }
};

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

// A screen reader hears which preset is on: the active chip is checked, the others checkable only.
TEST(PresetStrip, TheActivePresetsChipIsCheckedToAScreenReader) {
  PresetStrip strip;
  for (std::optional<QUuid> active : {std::optional<QUuid>(kB), std::optional<QUuid>(kA), std::optional<QUuid>()}) {
    strip.setPresets({{kA, "Studio A"}, {kB, "Desk"}}, active);
    for (QAbstractButton* chip : strip.chips()) {
      SCOPED_TRACE(chip->text().toStdString());
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chip);
      ASSERT_TRUE(iface);
      EXPECT_EQ(iface->role(), QAccessible::Button);
      EXPECT_EQ(iface->text(QAccessible::Name), chip->text());
      EXPECT_TRUE(iface->state().checkable);
      const QUuid id = chip->text() == "Studio A" ? kA : kB;
      EXPECT_EQ(bool(iface->state().checked), active == id);
    }
  }
}

// Every action of a chip's menu is reachable from the keyboard as desktops do it, and from a
// screen reader's list of actions: the menu opens on the Menu key and on Shift+F10, Delete deletes
// at once as the menu's item does (the menu asks nothing either); other keys open nothing.
TEST(PresetStrip, TheKeyboardAndAScreenReaderReachEveryActionOfAChipsMenu) {
  StripInAWindow w;
  w.strip->setPresets({{kA, "Warm"}, {kB, "R&B"}}, std::nullopt);
  QAbstractButton* chip = w.strip->chips()[1];
  QSignalSpy remove(w.strip, &PresetStrip::deleteRequested);
  QSignalSpy apply(w.strip, &PresetStrip::applyRequested);
  QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(chip)->actionInterface();
  ASSERT_TRUE(actions);
  const QString del = QStringLiteral("Delete");
  EXPECT_EQ(actions->actionNames(),
            QStringList({QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction(), del,
                         QAccessibleActionInterface::setFocusAction()}));
  EXPECT_EQ(actions->localizedActionDescription(del), "Delete “R&B”");
  EXPECT_EQ(actions->keyBindingsForAction(del), QStringList{"Delete"});
  EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::showMenuAction()).value(0), "<Shift>F10");
  const QStringList menu{"Delete “R&&B”"};
  struct Case {
    const char* what;
    std::function<void()> act;
    QStringList opens;  // the menu's items, none when no menu opens
    int deletes;
  } cases[] = {
      {"Shift+F10", [&] { QTest::keyClick(chip, Qt::Key_F10, Qt::ShiftModifier); }, menu, 0},
      {"the Menu key (the platform's keyboard context-menu event)",
       [&] {
         QContextMenuEvent event(QContextMenuEvent::Keyboard, chip->rect().center(), chip->mapToGlobal(chip->rect().center()));
         QCoreApplication::sendEvent(chip, &event);
       },
       menu, 0},
      {"Delete", [&] { QTest::keyClick(chip, Qt::Key_Delete); }, {}, 1},
      {"F10", [&] { QTest::keyClick(chip, Qt::Key_F10); }, {}, 0},
      {"Shift+Delete", [&] { QTest::keyClick(chip, Qt::Key_Delete, Qt::ShiftModifier); }, {}, 0},
      {"Ctrl+Delete", [&] { QTest::keyClick(chip, Qt::Key_Delete, Qt::ControlModifier); }, {}, 0},
      {"the screen reader's ShowMenu", [&] { actions->doAction(QAccessibleActionInterface::showMenuAction()); }, menu, 0},
      {"the screen reader's Delete", [&] { actions->doAction(del); }, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove.clear();
    chip->setFocus(Qt::TabFocusReason);
    c.act();
    EXPECT_EQ(StripInAWindow::openMenu(), c.opens);
    ASSERT_EQ(remove.count(), c.deletes);
    if (c.deletes) {
      EXPECT_EQ(remove[0][0].value<QUuid>(), kB);
    }
  }
  EXPECT_EQ(apply.count(), 0);
  actions->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(apply.count(), 1);
  EXPECT_EQ(apply[0][0].value<QUuid>(), kB);
}

// The chips are made again at every change; a chip with the keyboard focus hands it to its
// preset's new chip, or, its preset deleted, to the chip now in its place (the last when it was
// the last), without passing through any other control (a screen reader would say each); the
// focus leaves the strip only with the last preset.
TEST(PresetStrip, TheFocusStaysWithAChipWhenTheChipsAreMadeAgain) {
  const std::vector<PresetStrip::Entry> all{{kA, "Warm"}, {kB, "Desk"}, {kC, "Night"}};
  struct Case {
    const char* what;
    int focused;
    std::vector<PresetStrip::Entry> after;
    const char* focusAfter;  // the chip's name; none: not in the strip
  } cases[] = {
      {"the same presets, another one active", 1, all, "Desk"},
      {"a preset saved before it", 1, {{QUuid::createUuid(), "New"}, all[0], all[1], all[2]}, "Desk"},
      {"its preset deleted", 1, {all[0], all[2]}, "Night"},
      {"the first preset deleted", 0, {all[1], all[2]}, "Desk"},
      {"the last preset deleted", 2, {all[0], all[1]}, "Desk"},
      {"every preset deleted", 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StripInAWindow w;
    w.strip->setPresets(all, std::nullopt);
    w.strip->chips()[c.focused]->setFocus(Qt::TabFocusReason);
    FocusCount elsewhere;
    for (QWidget* other : {static_cast<QWidget*>(w.before), static_cast<QWidget*>(w.after)}) other->installEventFilter(&elsewhere);
    w.strip->setPresets(c.after, kA);
    QWidget* focus = QApplication::focusWidget();
    if (c.focusAfter) {
      EXPECT_EQ(elsewhere.count, 0) << "the focus went out of the strip and back";
      ASSERT_TRUE(focus && w.strip->isAncestorOf(focus));
      EXPECT_EQ(static_cast<QAbstractButton*>(focus)->text(), c.focusAfter);
      EXPECT_TRUE(focus->isVisible());
    } else {
      EXPECT_FALSE(focus && w.strip->isAncestorOf(focus));
    }
  }
}

// Tab goes through the chips from left to right, where the strip stands, after the chips are made
// again; Shift+Tab goes back through them the other way.
TEST(PresetStrip, TabGoesThroughTheChipsFromLeftToRight) {
  StripInAWindow w;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first chips" : "chips made again");
    w.strip->setPresets({{kA, "Warm"}, {kB, "Desk"}, {kC, "Night"}}, std::nullopt);
    QCoreApplication::processEvents();
    QStringList forward, backward;
    w.before->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << static_cast<QAbstractButton*>(QApplication::focusWidget())->text();
    }
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      backward << static_cast<QAbstractButton*>(QApplication::focusWidget())->text();
    }
    EXPECT_EQ(forward, QStringList({"Warm", "Desk", "Night", "After"}));
    EXPECT_EQ(backward, QStringList({"Night", "Desk", "Warm", "Before"}));
  }
}

}  // namespace
}  // namespace orvella
