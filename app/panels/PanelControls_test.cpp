/*
 * Exercises the panel's reusable controls, mostly checking that a value set from code (the
 * binding) stays silent while a user's action emits exactly one signal. The tests also cover
 * keyboard focus order through the segmented picker, how the pull-down menu marks its current item
 * for screen readers and on screen, how dimming disables and fades a block, and how percentages
 * and whole numbers are formatted. Each test builds its own widgets on the stack. It drives them
 * through QTest input, QSignalSpy and QAccessible interfaces, and shares no state with other
 * tests.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

#include "app/panels/PanelStyle.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

// setChecked stands for the model's value and emits nothing. The click then flips true to false
// and reports the new state once.
TEST(SwitchToggle, AClickFlipsAndReportsWhileABindingSetsQuietly) {
  SwitchToggle gate(QStringLiteral("Gate"));
  gate.show();
  QSignalSpy clicked(&gate, &QAbstractButton::clicked);
  gate.setChecked(true);  // the model's value arriving
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseClick(&gate, Qt::LeftButton);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_FALSE(clicked[0][0].toBool());
  EXPECT_FALSE(gate.isChecked());
}

// Range -70 to -30 dB. setValue stays silent. Moving to the maximum reports -30, and one single
// step down reports -30.4.
TEST(ValueSlider, ReportsOnlyTheUsersMovesInTheRangesUnits) {
  ValueSlider slider(-70, -30);
  QSignalSpy edited(&slider, &ValueSlider::edited);
  slider.setValue(-50);
  EXPECT_EQ(edited.count(), 0);
  EXPECT_DOUBLE_EQ(slider.value(), -50);

  slider.triggerAction(QAbstractSlider::SliderToMaximum);
  ASSERT_EQ(edited.count(), 1);
  EXPECT_DOUBLE_EQ(edited[0][0].toDouble(), -30);
  slider.triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_NEAR(edited[1][0].toDouble(), -30.4, 1e-9);
}

// Values map to internal positions 0 to kSteps: 7 clamps to kSteps, -3 to 0, and NaN also lands on
// 0.
TEST(ValueSlider, DrawsValuesOutsideTheRangeAtTheNearerEnd) {
  ValueSlider slider(0, 1);
  slider.setValue(7);
  EXPECT_EQ(slider.QSlider::value(), ValueSlider::kSteps);
  slider.setValue(-3);
  EXPECT_EQ(slider.QSlider::value(), 0);
  slider.setValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(slider.QSlider::value(), 0);
}

// The caller supplies the shown text: -50.4 formatted with %.0f reads -50 dB. Slider edits are
// forwarded in dB.
TEST(SliderBlock, ShowsTheOwnersTextAndForwardsEdits) {
  SliderBlock block(QStringLiteral("Gate threshold"), -70, -30);
  QSignalSpy edited(&block, &SliderBlock::edited);
  block.setValue(-50.4, PanelFormat::number("%.0f dB", -50.4));
  EXPECT_EQ(block.valueLabel()->text(), "-50 dB");
  EXPECT_EQ(block.titleLabel()->text(), "Gate threshold");
  block.slider()->triggerAction(QAbstractSlider::SliderToMinimum);
  ASSERT_EQ(edited.count(), 1);
  EXPECT_DOUBLE_EQ(edited[0][0].toDouble(), -70);
}

// setCurrentIndex is silent, a click reports its index, and -1 leaves no segment checked.
TEST(SegmentedPicker, ShowsTheBoundChoiceAndReportsClicks) {
  SegmentedPicker picker({QStringLiteral("50 Hz"), QStringLiteral("60 Hz")}, ControlSize::mini);
  QSignalSpy selected(&picker, &SegmentedPicker::selected);
  picker.setCurrentIndex(1);
  EXPECT_EQ(picker.currentIndex(), 1);
  EXPECT_EQ(selected.count(), 0);
  picker.segment(0)->click();
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0][0].toInt(), 0);
  picker.setCurrentIndex(-1);  // a value no segment stands for
  EXPECT_EQ(picker.currentIndex(), -1);
  EXPECT_FALSE(picker.segment(0)->isChecked());
  EXPECT_FALSE(picker.segment(1)->isChecked());
}

// The picker is one stop of the Tab key, and the Tab key meets it at its chosen segment (the
// first while none is), whichever segment the focus last left it from.
TEST(SegmentedPicker, TabReachesThePickerAtItsChosenSegment) {
  QWidget window;
  auto* row = new QVBoxLayout(&window);
  auto* before = new QPushButton(QStringLiteral("Before"));
  auto* picker = new SegmentedPicker({QStringLiteral("Off"), QStringLiteral("Blur"), QStringLiteral("Bokeh")});
  auto* after = new QPushButton(QStringLiteral("After"));
  for (QWidget* w : std::initializer_list<QWidget*>{before, picker, after}) row->addWidget(w);
  window.show();
  QApplication::setActiveWindow(&window);
  // Sends a key to whatever has focus and returns where focus lands next.
  auto key = [](int k) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k));
    return QApplication::focusWidget();
  };
  struct Case {
    const char* what;
    int chosen;       // set by the binding first; -1: none
    int clicked;      // then clicked with the pointer; -1: not
    int arrow;        // then an arrow key inside the picker; 0: none
    int reachedAt;
  } cases[] = {
      {"the chosen segment, not the first", 2, -1, 0, 2},
      {"the first while none is chosen", -1, -1, 0, 0},
      {"a segment chosen by a click", 0, 1, 0, 1},
      {"an arrow that chooses as it moves", 1, 1, Qt::Key_Right, 2},
      {"an arrow that moves without choosing", -1, -1, Qt::Key_Right, 0},
  };
  // Each case sets the choice, may click and may press an arrow. Tab must then leave the picker in
  // one stop, and going back, from either side, must land on reachedAt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    picker->setCurrentIndex(c.chosen);
    if (c.clicked >= 0) QTest::mouseClick(picker->segment(c.clicked), Qt::LeftButton);
    // The picker keeps the segment focus last left it from, so each case starts from the button
    // before it.
    before->setFocus(Qt::OtherFocusReason);
    QWidget* entered = key(Qt::Key_Tab);
    ASSERT_TRUE(picker->isAncestorOf(entered));
    // In case four the arrow moves from the clicked segment 1 to 2 and chooses it, so re-entry
    // lands on 2. In case five nothing is chosen, so re-entry stays on the first segment.
    if (c.arrow) key(c.arrow);
    EXPECT_EQ(key(Qt::Key_Tab), after) << "one stop";
    EXPECT_EQ(key(Qt::Key_Backtab), picker->segment(c.reachedAt));
    EXPECT_EQ(key(Qt::Key_Backtab), before);
    EXPECT_EQ(key(Qt::Key_Tab), picker->segment(c.reachedAt));
  }
}

TEST(PullDownMenu, TitlesItselfAndMarksOneItem) {
  PullDownMenu menu(QStringLiteral("EQ preset"), {QStringLiteral("Off"), QStringLiteral("Bright & Light")});
  QSignalSpy chosen(&menu, &PullDownMenu::chosen);
  // The second argument is the title shown when the value matches no item.
  menu.setChoice(QStringLiteral("Bright & Light"), QStringLiteral("Custom EQ"));
  EXPECT_EQ(menu.title(), "Bright & Light");
  // A screen reader hears what the menu sets, and the choice as its description.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&menu);
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->text(QAccessible::Name), "EQ preset");
  EXPECT_EQ(iface->text(QAccessible::Description), "Bright & Light");
  // The ampersand is doubled so it is drawn, not taken as a mnemonic, while title() and the
  // accessible texts keep it single.
  EXPECT_EQ(menu.text(), "Bright && Light");  // drawn with its ampersand, not as a mnemonic
  EXPECT_EQ(menu.itemMenu()->actions()[1]->text(), "Bright && Light");
  EXPECT_EQ(menu.checkedIndex(), 1);
  EXPECT_TRUE(menu.itemMenu()->actions()[0]->icon().isNull());
  EXPECT_FALSE(menu.itemMenu()->actions()[1]->icon().isNull());
  // With no value the fallback becomes the title and description, and no item is marked.
  menu.setChoice(std::nullopt, QStringLiteral("Custom EQ"));
  EXPECT_EQ(menu.title(), "Custom EQ");
  EXPECT_EQ(iface->text(QAccessible::Name), "EQ preset");
  EXPECT_EQ(iface->text(QAccessible::Description), "Custom EQ");
  EXPECT_EQ(menu.checkedIndex(), -1);
  EXPECT_TRUE(menu.itemMenu()->actions()[1]->icon().isNull());
  // Triggering an item reports its index through chosen.
  menu.itemMenu()->actions()[0]->trigger();
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].toInt(), 0);
}

// The current item is a checked item of an exclusive group, which a screen reader reads as
// "checked"; it keeps its checkmark symbol. Picking an item leaves the check where the choice is
// until the choice changes.
TEST(PullDownMenu, TheCurrentItemIsCheckedForAScreenReader) {
  PullDownMenu menu(QStringLiteral("Noise preset"),
                    {QStringLiteral("Off"), QStringLiteral("Light"), QStringLiteral("Strong")});
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu.itemMenu());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->childCount(), 3);
  struct Case {
    const char* what;
    std::function<void()> step;
    int checked;  // the checked item, -1 for none
  } cases[] = {
      {"a choice", [&] { menu.setChoice(QStringLiteral("Light"), QStringLiteral("Custom")); }, 1},
      {"another choice", [&] { menu.setChoice(QStringLiteral("Strong"), QStringLiteral("Custom")); }, 2},
      {"no item's value", [&] { menu.setChoice(std::nullopt, QStringLiteral("Custom")); }, -1},
      {"a value named like no item", [&] { menu.setChoice(QStringLiteral("Loud"), QStringLiteral("Custom")); }, -1},
      {"back to the first", [&] { menu.setChoice(QStringLiteral("Off"), QStringLiteral("Custom")); }, 0},
      {"a pick the value does not follow", [&] { menu.itemMenu()->actions()[2]->trigger(); }, 0},
      {"the current item picked again", [&] { menu.itemMenu()->actions()[0]->trigger(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.step();
    EXPECT_EQ(menu.checkedIndex(), c.checked);
    const QList<QAction*> items = menu.itemMenu()->actions();
    for (int i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i]->text().toStdString());
      const bool current = i == c.checked;
      // Each item must be checkable, belong to an exclusive group, carry the checkmark icon only
      // when current, and show the same name and checked state through accessibility.
      EXPECT_TRUE(items[i]->isCheckable());
      EXPECT_EQ(items[i]->isChecked(), current);
      ASSERT_TRUE(items[i]->actionGroup());
      EXPECT_TRUE(items[i]->actionGroup()->isExclusive());
      EXPECT_EQ(items[i]->icon().isNull(), !current) << "the checkmark symbol";
      QAccessibleInterface* item = list->child(i);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->text(QAccessible::Name), items[i]->text());
      EXPECT_TRUE(item->state().checkable);
      EXPECT_EQ(item->state().checked, current);
    }
  }
}

// Checked, the current item looks as before it was checkable: its checkmark symbol and nothing of
// the style's own (Fusion draws a radio dot for a checked item of an exclusive group).
TEST(PullDownMenu, TheCheckedItemShowsItsCheckmarkAlone) {
  const QStringList names{QStringLiteral("Neutral"), QStringLiteral("Broadcast"), QStringLiteral("Noir")};
  PullDownMenu menu(QStringLiteral("Look preset"), names);
  menu.setChoice(QStringLiteral("Broadcast"), QStringLiteral("Custom Look"));
  // The reference menu has the same texts and icons but is not checkable. An identical size and
  // image prove that checking adds no style mark.
  QMenu plain;  // the same items, not checkable, the mark drawn as an icon only
  for (QAction* item : menu.itemMenu()->actions()) {
    QAction* copy = plain.addAction(item->icon(), item->text());
    copy->setIconVisibleInMenu(item->isIconVisibleInMenu());
  }
  ASSERT_FALSE(plain.actions()[1]->icon().isNull());
  for (QMenu* m : {menu.itemMenu(), &plain}) m->adjustSize();
  ASSERT_EQ(menu.itemMenu()->size(), plain.size());
  EXPECT_EQ(menu.itemMenu()->grab().toImage(), plain.grab().toImage());
}

// Dimming disables the widget and halves its opacity. Undimming restores both.
TEST(PanelStyle, DimmedControlsAreDisabledAtHalfOpacityAndComeBackWhole) {
  QWidget row;
  PanelStyle::setDimmed(&row, true);
  EXPECT_FALSE(row.isEnabled());
  EXPECT_DOUBLE_EQ(PanelStyle::opacity(&row), 0.5);
  PanelStyle::setDimmed(&row, false);
  EXPECT_TRUE(row.isEnabled());
  EXPECT_DOUBLE_EQ(PanelStyle::opacity(&row), 1.0);
}

// The block sits at the panel's origin, so the children's geometry inside the block matches
// coordinates in the panel's image.
TEST(PanelStyle, ADimmedTitleIsDrawnAtHalfItsColourNotGreyedTwice) {
  QWidget panel;  // the effect shows when the dimmed block is drawn as part of its parent
  auto* block = new QWidget(&panel);
  auto* rows = new QVBoxLayout(block);
  auto* title = new QLabel(QStringLiteral("Gate threshold ██"));
  rows->addWidget(title);
  auto* toggle = new SwitchToggle(QStringLiteral("Click suppressor ██"));
  rows->addWidget(toggle);
  block->resize(260, 80);
  panel.resize(260, 80);
  panel.show();
  PanelStyle::setDimmed(block, true);
  const QImage image = panel.grab().toImage();
  const double background = qGray(panel.palette().color(QPalette::Active, QPalette::Window).rgb());
  const double ink = qGray(panel.palette().color(QPalette::Active, QPalette::WindowText).rgb());
  // The active text colour is faded once by the dimmed opacity. With a 240 background, 0 ink and
  // 0.5 opacity that gives 120, and the darkest pixel must fall within 12 of it.
  const double expected = background + (ink - background) * PanelStyle::kDimmedOpacity;
  // The darkest pixel of each text: the solid blocks are drawn fully covered.
  for (QWidget* text : std::initializer_list<QWidget*>{title, toggle}) {
    const QRect area = text->geometry();
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    EXPECT_NEAR(darkest, expected, 12) << text->metaObject()->className();
  }
}

// Cut, not rounded: 0.427 gives 42% and 0.999 gives 99%. Negative fractions and NaN give 0%.
TEST(PanelFormat, PercentagesAreCutNotRounded) {
  struct Case {
    double fraction;
    const char* text;
  } cases[] = {{0.35, "35%"}, {0.427, "42%"}, {0.999, "99%"}, {1.0, "100%"}, {0.0, "0%"},
               {-0.004, "0%"}, {std::numeric_limits<double>::quiet_NaN(), "0%"}};
  for (const auto& c : cases) EXPECT_EQ(PanelFormat::percent(c.fraction), c.text) << c.fraction;
  // An infinite value saturates to the largest long long.
  EXPECT_EQ(PanelFormat::wholeNumber(std::numeric_limits<double>::infinity()), std::numeric_limits<long long>::max());
}

}  // namespace
}  // namespace orvella
