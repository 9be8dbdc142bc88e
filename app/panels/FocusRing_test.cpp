#include "app/panels/FocusRing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <initializer_list>
#include <memory>

#include "app/panels/ControlSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SegmentedPicker.h"
#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

// A panel-like root with its ring: a closed card above a picker and a button, all in a scrolling
// column, and a button outside it.
class FocusRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
    auto* rows = new QVBoxLayout(&root_);
    auto* cards = new QWidget;
    auto* column = new QVBoxLayout(cards);
    auto* body = new QLabel(QStringLiteral("a card's content, some lines high"));
    body->setMinimumHeight(120);
    card_ = new ControlSection(QStringLiteral("Above"), body);
    card_->setExpanded(false);
    picker_ = new SegmentedPicker({QStringLiteral("Off"), QStringLiteral("50 Hz"), QStringLiteral("60 Hz")});
    picker_->setAccessibleName(QStringLiteral("Anti-flicker"));
    button_ = new QPushButton(QStringLiteral("Reset"));
    for (QWidget* w : std::initializer_list<QWidget*>{card_, picker_, button_}) column->addWidget(w);
    column->addStretch(1);
    rows->addWidget(PanelStyle::scrollColumn(cards), 1);
    outside_ = new QPushButton(QStringLiteral("Quit"));
    rows->addWidget(outside_);
    ring_ = new FocusRing(&root_);
    root_.resize(380, 640);
    root_.show();
    QApplication::setActiveWindow(&root_);
    QCoreApplication::processEvents();
  }
  void TearDown() override { DefaultsStore::setStandard(std::make_shared<MemoryDefaults>()); }

  void press(int key) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    settle();
  }
  // A change of size goes up and down the layouts a step per turn of the event loop.
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  // The ring's rectangle around `control`, in the root's coordinates.
  QRect around(QWidget* control) const {
    const int outset = FocusRing::kWidth + FocusRing::kGap;
    return QRect(control->mapTo(&root_, QPoint()), control->size()).adjusted(-outset, -outset, outset, outset);
  }

  QWidget root_;
  ControlSection* card_;
  SegmentedPicker* picker_;
  QPushButton* button_;
  QPushButton* outside_;
  FocusRing* ring_;
};

TEST_F(FocusRingTest, FollowsItsControlWhenTheControlMovesOrChangesSize) {
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a card opens above it", [this] { card_->setExpanded(true); }},
      {"a card closes above it", [this] { card_->setExpanded(false); }},
      {"it grows", [this] { button_->setMinimumHeight(button_->height() + 30); }},
  };
  button_->setFocus(Qt::OtherFocusReason);
  press(Qt::Key_Tab);
  press(Qt::Key_Backtab);  // the keyboard brought the ring to the button
  ASSERT_EQ(ring_->markedControl(), button_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect before = button_->geometry();
    c.change();
    settle();
    ASSERT_NE(button_->geometry(), before) << "the case moves or resizes the control";
    EXPECT_EQ(ring_->markedControl(), button_);
    EXPECT_EQ(ring_->ringArea(), around(button_));
  }
}

// After a click, which hands the control its own look, every key that moves the focus brings the
// ring back, the arrow keys inside a picker included.
TEST_F(FocusRingTest, AfterAClickEachNavigationKeyBringsTheRingBack) {
  for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Backtab}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    picker_->setCurrentIndex(1);
    QTest::mouseClick(picker_->segment(1), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), picker_->segment(1));
    EXPECT_EQ(ring_->markedControl(), nullptr);
    press(key);
    EXPECT_EQ(ring_->markedControl(), QApplication::focusWidget());
    EXPECT_EQ(ring_->ringArea(), around(QApplication::focusWidget()));
  }
}

// The first Tab into a panel whose window has the focus on nothing of it brings the ring.
TEST(FocusRingInAWindow, TheFirstTabIntoThePanelShowsTheRing) {
  DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
  QWidget window;  // the panel's window around its root
  auto* rows = new QVBoxLayout(&window);
  auto* root = new QWidget;
  auto* inside = new QVBoxLayout(root);
  auto* button = new QPushButton(QStringLiteral("Record Mic Check"));
  inside->addWidget(button);
  rows->addWidget(root);
  auto* ring = new FocusRing(root);
  window.show();
  QApplication::setActiveWindow(&window);
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  QTest::keyClick(&window, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), button);
  EXPECT_EQ(ring->markedControl(), button);
}

// A control that hides passes the focus on to the next one; that is not the keyboard's doing, so
// the ring shows there only when it showed before.
TEST_F(FocusRingTest, TheFocusPassedOnByAHiddenControlKeepsTheRingAsItWas) {
  struct Case {
    const char* what;
    bool byKeyboard;
  } cases[] = {{"after a click", false}, {"after Tab", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    button_->show();
    if (c.byKeyboard) {
      button_->setFocus(Qt::OtherFocusReason);
      press(Qt::Key_Tab);
      press(Qt::Key_Backtab);
    } else {
      QTest::mouseClick(button_, Qt::LeftButton);
    }
    ASSERT_EQ(QApplication::focusWidget(), button_);
    button_->hide();
    QCoreApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), button_);
    EXPECT_EQ(ring_->markedControl(), c.byKeyboard ? QApplication::focusWidget() : nullptr);
  }
}

}  // namespace
}  // namespace orvella
