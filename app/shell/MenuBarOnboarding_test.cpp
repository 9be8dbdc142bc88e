/*
 * Drives MenuBarOnboarding end to end on the simulated desktop: first launch and the stored flag,
 * replay closing the status-item panel, the fallback window's buttons, the wait across space
 * changes while a full-screen window covers the menu bar, and coach marks replacing each other.
 * Passes are queued on the main queue. Each test therefore runs the loop (settle, runUntilIdle or
 * advanceSeconds) before it checks what a pass did.
 */
#include "app/shell/MenuBarOnboarding.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "app/shell/CoachMarkController.h"
#include "app/shell/OnboardingFallbackController.h"
#include "app/shell/ShellTestFixture.h"
#include "platform/desktop/StatusItem.h"

namespace orvella {
namespace {

using desktop::Rect;
using desktop::SimulatedDesktop;
using desktop::WindowDescription;

class OnboardingTest : public ShellTest {
 protected:
  OnboardingTest() : item_(desktop_->makeStatusItem("Orvella", "video.badge.waveform")) {
    item_->setContent(new QWidget);
  }

  // The same 1440 by 900 screen with a 0-point menu bar has no reserved edge, which reads as
  // hidden.
  void hideMenuBar() { desktop_->setScreens({SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 0)}); }
  void showMenuBar() { desktop_->setScreens({mainScreen()}); }
  void enterFullScreen() {
    hideMenuBar();
    // One ordinary-layer window of another owner filling the screen makes fullScreenAppCovers
    // true.
    desktop_->setWindowList(std::vector<WindowDescription>{{0, 77, Rect{0, 0, 1440, 900}}});
  }
  void leaveFullScreen() {
    showMenuBar();
    desktop_->setWindowList(std::vector<WindowDescription>{});
  }
  // Lets a pass search (up to its 2 s) and act.
  void settle() { loop_.advanceSeconds(2.5); }

  std::shared_ptr<CoachMarkController> coachMark() { return MenuBarOnboarding::coachMarkForTesting(); }
  QWidget* fallbackWindow() {
    auto* fallback = MenuBarOnboarding::fallbackForTesting();
    return fallback ? fallback->window() : nullptr;
  }

  std::unique_ptr<desktop::StatusItem> item_;
};

TEST_F(OnboardingTest, FirstLaunchStoresTheFlagAtOnceThenPointsAtTheIcon) {
  MenuBarOnboarding::runIfFirstLaunch();
  EXPECT_TRUE(defaults_->boolForKey("onboarding.coachmark.v1"));
  EXPECT_FALSE(coachMark());  // the pass runs later, on the main queue
  loop_.runUntilIdle();
  ASSERT_TRUE(coachMark());
  EXPECT_TRUE(coachMark()->isVisible());
  // The coach mark is centred horizontally on the icon.
  EXPECT_DOUBLE_EQ(coachMark()->frame().midX(), kIcon.midX());
  EXPECT_EQ(desktop_->activationCount(), 0);  // pointing does not activate the application

  // Just past kCoachMarkSeconds; the mark's dismiss callback cleared the state.
  loop_.advanceSeconds(8.1);
  EXPECT_FALSE(coachMark());  // gone after 8 s and forgotten
}

TEST_F(OnboardingTest, LaterLaunchesShowNothing) {
  defaults_->setBool("onboarding.coachmark.v1", true);
  MenuBarOnboarding::runIfFirstLaunch();
  settle();
  EXPECT_FALSE(coachMark());
  EXPECT_EQ(fallbackWindow(), nullptr);
}

TEST_F(OnboardingTest, ReplayClosesTheOpenPanelThroughTheStatusItemAndKeepsTheFlag) {
  item_->showPanel();
  int closings = 0;
  // closings counts panelClosed; exactly one means the replay's click closed the panel once and
  // nothing reopened it.
  QObject::connect(item_.get(), &desktop::StatusItem::panelClosed, [&] { ++closings; });
  MenuBarOnboarding::replay();
  EXPECT_FALSE(item_->isPanelShown());  // before the pass starts
  EXPECT_EQ(closings, 1);
  settle();
  ASSERT_TRUE(coachMark());
  EXPECT_TRUE(coachMark()->isVisible());
  // replay never writes the flag.
  EXPECT_FALSE(defaults_->contains("onboarding.coachmark.v1"));
}

TEST_F(OnboardingTest, ReplayWithNoPanelOpenDoesNotOpenIt) {
  // With no panel shown no click is made, since the click toggles the panel and would open it.
  MenuBarOnboarding::replay();
  EXPECT_FALSE(item_->isPanelShown());
}

TEST_F(OnboardingTest, HiddenMenuBarOpensTheWindowWhoseShowMeTriesAgain) {
  hideMenuBar();
  MenuBarOnboarding::replay();
  settle();
  QWidget* window = fallbackWindow();
  ASSERT_TRUE(window);
  // The fallback window activates the application once, unlike the coach mark.
  EXPECT_EQ(desktop_->activationCount(), 1);
  QPushButton* showMe = nullptr;
  for (auto* b : window->findChildren<QPushButton*>()) {
    if (b->text() == "Show Me") showMe = b;
  }
  ASSERT_TRUE(showMe);

  showMenuBar();  // the user revealed it
  showMe->click();
  // Show Me's callback queues a new pass, yet the window is expected gone at the click, before
  // that pass runs.
  EXPECT_EQ(fallbackWindow(), nullptr);
  EXPECT_FALSE(window->isVisible());
  settle();
  ASSERT_TRUE(coachMark());
  EXPECT_TRUE(coachMark()->isVisible());
}

TEST_F(OnboardingTest, UnseenIconOpensTheWindowWithOnlyGotIt) {
  desktop_->setStatusItemFrame({});
  MenuBarOnboarding::replay();
  // 1.9 s is inside the 2 s search; 0.2 s more passes its end.
  loop_.advanceSeconds(1.9);
  EXPECT_EQ(fallbackWindow(), nullptr);  // still searching
  loop_.advanceSeconds(0.2);
  QWidget* window = fallbackWindow();
  ASSERT_TRUE(window);
  QStringList titles;
  for (auto* b : window->findChildren<QPushButton*>()) titles << b->text();
  // notPointable passes no retry callback to show(), so only Got It appears.
  EXPECT_EQ(titles, QStringList{"Got It"});
}

TEST_F(OnboardingTest, ATrayThatKeepsItsIconsPlaceGetsTheWindowSayingWhereTheIconIsAtOnce) {
  desktop_->setTrayTellsIconPositions(false);
  desktop_->setStatusItemFrame({});
  hideMenuBar();  // nothing reserved at any edge, as on Wayland
  MenuBarOnboarding::runIfFirstLaunch();
  // No time advances, because trayKeepsPosition is answered without polling.
  loop_.runUntilIdle();
  QWidget* window = fallbackWindow();
  ASSERT_TRUE(window);  // no search first
  EXPECT_FALSE(coachMark());
  QStringList titles;
  for (auto* b : window->findChildren<QPushButton*>()) titles << b->text();
  EXPECT_EQ(titles, QStringList{"Got It"});
}

TEST_F(OnboardingTest, FullScreenWaitsForASpaceChangeWithOneObserver) {
  enterFullScreen();
  MenuBarOnboarding::replay();
  settle();
  EXPECT_TRUE(MenuBarOnboarding::isWaitingForMenuBarForTesting());
  EXPECT_FALSE(coachMark());
  EXPECT_EQ(fallbackWindow(), nullptr);

  MenuBarOnboarding::replay();  // a second full-screen result adds no second wait
  settle();
  desktop_->changeActiveSpace();  // still covered
  settle();
  EXPECT_TRUE(MenuBarOnboarding::isWaitingForMenuBarForTesting());
  EXPECT_FALSE(coachMark());

  leaveFullScreen();
  // The space change now finds the menu bar, removes the observer and queues one pass.
  desktop_->changeActiveSpace();
  settle();
  EXPECT_FALSE(MenuBarOnboarding::isWaitingForMenuBarForTesting());
  ASSERT_TRUE(coachMark());
  // One pass, not one per observer: nothing else waits to replace this bubble.
  auto shown = coachMark();
  settle();
  EXPECT_EQ(coachMark(), shown);
}

TEST_F(OnboardingTest, AnyOtherResultEndsTheWait) {
  enterFullScreen();
  MenuBarOnboarding::replay();
  settle();
  ASSERT_TRUE(MenuBarOnboarding::isWaitingForMenuBarForTesting());
  leaveFullScreen();
  // The pointable result calls stopWaitingForMenuBar, as any result except the full-screen one
  // does.
  MenuBarOnboarding::replay();
  settle();
  EXPECT_FALSE(MenuBarOnboarding::isWaitingForMenuBarForTesting());
}

TEST_F(OnboardingTest, AReplayReplacesTheShownBubbleSoAtMostOneShows) {
  MenuBarOnboarding::replay();
  settle();
  auto first = coachMark();
  ASSERT_TRUE(first);
  MenuBarOnboarding::replay();
  // Each pass's act dismisses the mark shown before it, so only the last pass's mark stays
  // visible.
  MenuBarOnboarding::replay();  // two passes close together
  settle();
  auto last = coachMark();
  ASSERT_TRUE(last);
  EXPECT_NE(first, last);
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(last->isVisible());
}

TEST_F(OnboardingTest, PointingClosesTheFallbackWindow) {
  hideMenuBar();
  MenuBarOnboarding::replay();
  settle();
  QWidget* window = fallbackWindow();
  ASSERT_TRUE(window);
  showMenuBar();
  // The pointable result closes the fallback window.
  MenuBarOnboarding::replay();
  settle();
  EXPECT_EQ(fallbackWindow(), nullptr);
  EXPECT_TRUE(coachMark());
}

}  // namespace
}  // namespace orvella
