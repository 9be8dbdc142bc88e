/*
 * Drives OnboardingFallbackController through its public show(), close() and window(), and
 * inspects the resulting window's buttons and labels. FallbackWindowTest keeps one controller for
 * each test and counts Show Me callbacks in showMe_. pressInWindow() makes the controller's
 * current window active before sending a key, so that the window's shortcuts fire. The cases cover
 * each placement's texts and buttons, the keys, the close box, the window's size and position, and
 * show() replacing an earlier window.
 */
#include "app/shell/OnboardingFallbackController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/shell/ShellTestFixture.h"

namespace orvella {
namespace {

using MenuBarLocator::IconPlacement;

// Titles in the order findChildren returns them; the expected lists below depend on that order.
QStringList buttonTitles(QWidget* window) {
  QStringList titles;
  for (auto* b : window->findChildren<QPushButton*>()) titles << b->text();
  return titles;
}

// Labels with empty text are skipped: the arrow labels hold only a pixmap. The close box is a
// QToolButton, so only the title, the hint and the steps remain.
QStringList labelTexts(QWidget* window) {
  QStringList texts;
  for (auto* l : window->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) texts << l->text();
  }
  return texts;
}

// Null when no button has the title.
QPushButton* button(QWidget* window, const QString& title) {
  for (auto* b : window->findChildren<QPushButton*>()) {
    if (b->text() == title) return b;
  }
  return nullptr;
}

class FallbackWindowTest : public ShellTest {
 protected:
  void pressInWindow(Qt::Key key) {
    QWidget* window = controller_.window();
    ASSERT_TRUE(window);
    // Makes the window active first, because its shortcuts fire only in the active window.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, key);
  }

  OnboardingFallbackController controller_;
  // Number of Show Me callbacks run.
  int showMe_ = 0;
};

TEST_F(FallbackWindowTest, HiddenMenuBarOffersShowMeOnReturnAndNotNowOnEscape) {
  controller_.show(IconPlacement::menuBarHidden(true), [this] {
    EXPECT_EQ(controller_.window(), nullptr);  // closed before the callback runs
    ++showMe_;
  });
  QWidget* window = controller_.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(buttonTitles(window), (QStringList{"Not Now", "Show Me"}));
  EXPECT_EQ(labelTexts(window), (QStringList{
                                    "Your panel is hidden",
                                    "Look for this icon among the status icons of your desktop's panel.",
                                    "Move your pointer to the edge of the screen where your panel sits to reveal it.",
                                    "Then click Show Me and we'll point straight at the icon.",
                                }));
  EXPECT_TRUE(button(window, "Show Me")->isDefault());

  // Return triggers the shortcut, which clicks Show Me, which closes the window and then runs the
  // callback.
  pressInWindow(Qt::Key_Return);
  EXPECT_EQ(showMe_, 1);
  EXPECT_FALSE(window->isVisible());

  // A new callback is passed, and Escape must leave it unrun, so the count stays at 1.
  controller_.show(IconPlacement::menuBarHidden(false), [this] { ++showMe_; });
  pressInWindow(Qt::Key_Escape);
  EXPECT_EQ(controller_.window(), nullptr);
  EXPECT_EQ(showMe_, 1);
}

TEST_F(FallbackWindowTest, HiddenIconOffersOnlyGotItWithThreeSteps) {
  controller_.show(IconPlacement::notPointable(), nullptr);
  QWidget* window = controller_.window();
  ASSERT_TRUE(window);
  EXPECT_EQ(buttonTitles(window), (QStringList{"Got It"}));
  const QStringList texts = labelTexts(window);
  // Five texts: the title, the hint and the three steps of the default case.
  ASSERT_EQ(texts.size(), 5);
  EXPECT_EQ(texts[0], QString::fromUtf8("Orvella is running — its icon is just hidden"));
  EXPECT_TRUE(texts[2].contains("look among the status icons"));
  EXPECT_TRUE(texts[3].startsWith("Click the icon"));
  EXPECT_TRUE(texts[4].contains("application menu, or start it again"));

  pressInWindow(Qt::Key_Return);
  EXPECT_EQ(controller_.window(), nullptr);
}

TEST_F(FallbackWindowTest, ATrayThatKeepsItsIconsPlaceGetsWhereTheIconIsAndOnlyGotIt) {
  controller_.show(IconPlacement::trayKeepsPosition(), nullptr);
  QWidget* window = controller_.window();
  ASSERT_TRUE(window);
  EXPECT_EQ(buttonTitles(window), (QStringList{"Got It"}));
  const QStringList texts = labelTexts(window);
  ASSERT_GE(texts.size(), 2);
  EXPECT_EQ(texts[0], "Orvella is running");
  EXPECT_EQ(texts[1], "Orvella's icon is among the status icons of your panel: click it to open the controls");
  // Every label, including the steps, is checked.
  for (const QString& text : texts) {
    EXPECT_FALSE(text.contains("hidden", Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains("Show Me")) << text.toStdString();
  }
}

TEST_F(FallbackWindowTest, EscapeClosesTheWindowWhateverItOffers) {
  struct Case {
    IconPlacement placement;
    bool offersShowMe;
  } cases[] = {
      {IconPlacement::menuBarHidden(false), true},
      {IconPlacement::notPointable(), false},
      {IconPlacement::trayKeepsPosition(), false},
      {IconPlacement::noTray(), false},
  };
  for (const auto& c : cases) {
    // Only the menuBarHidden case gets a callback, and so the Show Me button.
    controller_.show(c.placement, c.offersShowMe ? std::function<void()>([this] { ++showMe_; }) : nullptr);
    QWidget* window = controller_.window();
    ASSERT_TRUE(window);
    // Key_A has no shortcut bound to it.
    pressInWindow(Qt::Key_A);  // another key leaves it open
    EXPECT_EQ(controller_.window(), window);
    EXPECT_TRUE(window->isVisible());
    pressInWindow(Qt::Key_Escape);
    EXPECT_EQ(controller_.window(), nullptr);
    EXPECT_FALSE(window->isVisible());
  }
  EXPECT_EQ(showMe_, 0);  // Escape is "Not Now", never "Show Me"
}

TEST_F(FallbackWindowTest, EveryCaseSaysHowToReachOrvellaOnThisDesktopWithoutMacAdvice) {
  struct Case {
    IconPlacement placement;
    const char* title;
    const char* wayIn;  // how the user gets to the controls
  } cases[] = {
      {IconPlacement::menuBarHidden(false), "Your panel is hidden", "reveal it"},
      {IconPlacement::notPointable(), "its icon is just hidden", "application menu"},
      {IconPlacement::noTray(), "this desktop has no tray", "choose Orvella in your application menu, or start it again"},
      {IconPlacement::trayKeepsPosition(), "Orvella is running", "click it to open the controls"},
  };
  for (const auto& c : cases) {
    // As in the controller, a non-empty callback is what adds the Show Me button.
    controller_.show(c.placement, c.placement.kind() == IconPlacement::Kind::menuBarHidden ? [] {} : std::function<void()>());
    const QString all = labelTexts(controller_.window()).join('\n');
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.title))) << c.title;
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.wayIn))) << c.title;
    for (const char* mac : {"macOS", "MacBook", "Bartender", "menu bar", "top-right", "notch"}) {
      EXPECT_FALSE(all.contains(mac, Qt::CaseInsensitive)) << c.title << ": " << mac;
    }
    // Closed between cases so that each case reads only its own window.
    controller_.close();
  }
  // Without a tray there is nothing to show: only "Got It".
  controller_.show(IconPlacement::noTray(), nullptr);
  EXPECT_EQ(buttonTitles(controller_.window()), (QStringList{"Got It"}));
}

TEST_F(FallbackWindowTest, IsAFixedWidthFloatingWindowWithoutVisibleTitle) {
  controller_.show(IconPlacement::notPointable(), nullptr);
  QWidget* window = controller_.window();
  EXPECT_EQ(window->width(), 420);
  EXPECT_GT(window->height(), 100);
  // The floating window level is checked through the stays-on-top flag it sets.
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window->windowTitle(), "Finding Orvella");
  // Centred on the main screen's usable area.
  const desktop::Rect frame = desktop_->fromNative(window->geometry());
  // 720 by 438 is the expected centre of the fixture's main screen's visible frame.
  EXPECT_NEAR(frame.midX(), 720, 1);
  EXPECT_NEAR(frame.midY(), 438, 1);
}

TEST_F(FallbackWindowTest, TheCloseBoxOnlyHidesTheWindow) {
  controller_.show(IconPlacement::menuBarHidden(false), [this] { ++showMe_; });
  QWidget* window = controller_.window();
  auto boxes = window->findChildren<QToolButton*>();
  ASSERT_EQ(boxes.size(), 1);
  // The close box is connected to QWidget::close, not to the controller's close().
  boxes[0]->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(controller_.window(), window);  // still referred to until close() or show()
}

TEST_F(FallbackWindowTest, CloseWithNothingOpenDoesNothingAndALaterShowReusesTheController) {
  // Goes through close() with window_ already null.
  controller_.close();
  EXPECT_EQ(controller_.window(), nullptr);
  controller_.show(IconPlacement::notPointable(), nullptr);
  QWidget* first = controller_.window();
  controller_.show(IconPlacement::menuBarHidden(false), [] {});
  QWidget* second = controller_.window();
  EXPECT_NE(first, second);
  // The first window was left visible, so show() gave it WA_DeleteOnClose rather than deleting it.
  EXPECT_TRUE(first->isVisible());  // left on screen, no longer the controller's
  EXPECT_EQ(buttonTitles(second), (QStringList{"Not Now", "Show Me"}));
  // Closing the first window deletes it, so it does not outlive the test.
  first->close();
}

}  // namespace
}  // namespace orvella
