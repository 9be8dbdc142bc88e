/*
 * Checks MenuBarLocator on ShellTest's simulated desktop: screen lookup, the full-screen and notch
 * tests, edgeOf, and each placement resolvePlacement reports. resolve() measures the virtual time
 * a pass takes. That separates an answer given at once (0 s) from a search that ran out (2 s). The
 * y axis grows upward, so a top strip 37 high on a 982-high screen starts at y 945.
 */
#include "app/shell/MenuBarLocator.h"

#include <gtest/gtest.h>

#include "app/shell/ShellTestFixture.h"
#include "platform/desktop/StatusItem.h"

namespace orvella {
namespace {

using desktop::Rect;
using desktop::Screen;
using desktop::SimulatedDesktop;
using desktop::WindowDescription;
using MenuBarLocator::IconPlacement;

// An ordinary window of this application that counts how often the window list is searched.
class CountingWindow final : public desktop::AppWindow {
 public:
  // Called once per window on each search of the window list, so looks counts searches; the
  // counter is mutable because role() is const.
  desktop::WindowRole role() const override {
    ++looks;
    return desktop::WindowRole::other;
  }
  Rect frame() const override { return {}; }
  bool isVisible() const override { return false; }
  void orderOut() override {}
  bool clickFirstButton() override { return false; }
  mutable int looks = 0;
};

class MenuBarLocatorTest : public ShellTest {
 protected:
  MenuBarLocatorTest() : item_(desktop_->makeStatusItem("Orvella", "video.badge.waveform")) {}

  // Resolves and returns the placement with the virtual time it took.
  std::pair<std::optional<IconPlacement>, double> resolve() {
    std::optional<IconPlacement> result;
    const auto start = rt::now();
    MenuBarLocator::resolvePlacement([&](IconPlacement p) { result = p; });
    // Steps virtual time by 10 ms until the completion runs, for at most 5 s, which is longer than
    // the 2 s search; took is therefore exact to one step.
    loop_.advanceUntil([&] { return result.has_value(); }, rt::seconds(5), std::chrono::milliseconds(10));
    return {result, rt::secondsBetween(start, rt::now())};
  }

  std::unique_ptr<desktop::StatusItem> item_;
};

TEST_F(MenuBarLocatorTest, ScreenContainingTakesTheMidpointsScreenThenAnyItTouches) {
  // Main spans x 0 to 1440 and right spans 1440 to 3360; the midpoints below fall on either side
  // of 1440.
  desktop_->setScreens({mainScreen(), SimulatedDesktop::makeScreen("right", {1440, 0, 1920, 1080}, 24)});
  EXPECT_EQ(MenuBarLocator::screenContaining({1400, 10, 100, 10})->id, "right");  // midpoint 1450
  EXPECT_EQ(MenuBarLocator::screenContaining({1380, 10, 100, 10})->id, "main");   // midpoint 1430
  // The midpoint (-10, 900) lies on no screen, but x -50 to 30 overlaps main, so the intersection
  // fallback picks main.
  EXPECT_EQ(MenuBarLocator::screenContaining({-50, 880, 80, 40})->id, "main");    // midpoint off every screen
  EXPECT_FALSE(MenuBarLocator::screenContaining({-500, -500, 10, 10}));
}

TEST_F(MenuBarLocatorTest, FullScreenTestComparesSizesWithAPointOfSlack) {
  const Screen screen = mainScreen();
  // Each window is {layer, owner, bounds}. Against the 1440 by 900 screen only the size counts,
  // with at most one point missing: 1439 by 899 covers, 1438.5 does not, and the same size placed
  // at 5000, 5000 still covers. The own window, layer 25 and a missing field do not cover.
  struct Case {
    const char* name;
    WindowDescription window;
    bool covers;
  } cases[] = {
      {"exactly one point short", {0, 77, Rect{0, 0, 1439, 899}}, true},
      {"one and a half short", {0, 77, Rect{0, 0, 1438.5, 899}}, false},
      {"elsewhere, same size", {0, 77, Rect{5000, 5000, 1440, 900}}, true},
      {"own window", {0, 4242, Rect{0, 0, 1440, 900}}, false},
      {"not an ordinary layer", {25, 77, Rect{0, 0, 1440, 900}}, false},
      {"no layer", {std::nullopt, 77, Rect{0, 0, 1440, 900}}, false},
      {"no owner", {0, std::nullopt, Rect{0, 0, 1440, 900}}, false},
      {"no bounds", {0, 77, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    desktop_->setWindowList(std::vector<WindowDescription>{c.window});
    EXPECT_EQ(MenuBarLocator::fullScreenAppCovers(screen), c.covers) << c.name;
  }
  desktop_->setWindowList(std::nullopt);
  EXPECT_FALSE(MenuBarLocator::fullScreenAppCovers(screen));
}

TEST_F(MenuBarLocatorTest, NotchBandLiesBetweenTheAuxiliaryAreas) {
  // The expected band is centred: it starts (1512 − 200) / 2 = 656 from the left and 982 − 37 =
  // 945 up, filling the top 37 points.
  const Screen notched = SimulatedDesktop::makeScreen("mbp", {0, 0, 1512, 982}, 37, 200);
  EXPECT_EQ(MenuBarLocator::notchBand(notched), (Rect{656, 945, 200, 37}));
  EXPECT_FALSE(MenuBarLocator::notchBand(mainScreen()));
  Screen overlapping = notched;
  overlapping.auxiliaryTopRightArea->x = 600;  // right area starts left of the left one's end
  EXPECT_FALSE(MenuBarLocator::notchBand(overlapping));
}

TEST_F(MenuBarLocatorTest, AVisibleIconIsPointableAtOnce) {
  auto [placement, took] = resolve();
  ASSERT_TRUE(placement);
  EXPECT_EQ(*placement, IconPlacement::pointable(kIcon, mainScreen()));
  EXPECT_DOUBLE_EQ(took, 0);
}

TEST_F(MenuBarLocatorTest, AHiddenMenuBarIsReportedWithoutWaitingForTheIcon) {
  // A 0-point menu bar leaves the top edge unreserved, which reads as hidden and is answered
  // within the call, with no search.
  desktop_->setScreens({SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 0)});
  struct Case {
    std::optional<desktop::PreferenceValue> preference;
    bool autoHide;
  } cases[] = {{true, true}, {false, false}, {std::nullopt, false}, {std::int64_t{1}, false}, {std::string("1"), false}};
  // Only a boolean true reads as auto-hide: missing, false, the integer 1 and the string "1" all
  // give menuBarHidden(false).
  for (const auto& c : cases) {
    desktop_->setMenuBarAutoHidePreference(c.preference);
    std::optional<IconPlacement> result;
    MenuBarLocator::resolvePlacement([&](IconPlacement p) { result = p; });
    ASSERT_TRUE(result);  // reported within the call
    EXPECT_EQ(*result, IconPlacement::menuBarHidden(c.autoHide));
  }
}

TEST_F(MenuBarLocatorTest, AnotherApplicationInFullScreenExplainsTheHiddenMenuBar) {
  desktop_->setScreens({SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 0)});
  desktop_->setWindowList(std::vector<WindowDescription>{{0, 77, Rect{0, 0, 1440, 900}}});
  // Auto-hide is on too, yet the full-screen answer takes precedence over menuBarHidden(true).
  desktop_->setMenuBarAutoHidePreference(true);
  auto [placement, took] = resolve();
  EXPECT_EQ(placement, IconPlacement::menuBarHiddenByFullScreen());
  EXPECT_DOUBLE_EQ(took, 0);
}

TEST_F(MenuBarLocatorTest, AMissingIconIsSearchedForTwoSecondsThenNotPointable) {
  auto counter = std::make_shared<CountingWindow>();
  desktop_->addOtherWindow(counter);
  // With an empty status-item frame the icon is never found.
  desktop_->setStatusItemFrame({});
  auto [placement, took] = resolve();
  EXPECT_EQ(placement, IconPlacement::notPointable());
  EXPECT_NEAR(took, 2.0, 0.06);
  // 2 s at one poll per 50 ms is 40 polls, plus the final try locate makes after its timeout,
  // giving 41; one either way is allowed.
  EXPECT_GE(counter->looks, 40);  // one search every 50 ms, and a last one
  EXPECT_LE(counter->looks, 42);
}

TEST_F(MenuBarLocatorTest, AnIconThatAppearsLateIsStillFound) {
  desktop_->setStatusItemFrame({});
  std::optional<IconPlacement> result;
  MenuBarLocator::resolvePlacement([&](IconPlacement p) { result = p; });
  // Half a second of failed polls, well inside the 2 s limit.
  loop_.advanceSeconds(0.5);
  EXPECT_FALSE(result);
  desktop_->setStatusItemFrame(kIcon);
  // 0.06 s covers one more 50 ms poll, which now finds the icon.
  loop_.advanceSeconds(0.06);
  EXPECT_EQ(result, IconPlacement::pointable(kIcon, mainScreen()));
}

TEST_F(MenuBarLocatorTest, IconsThatCannotBeSeenAreNotPointable) {
  // Each icon fails a different check. Behind the notch spans x 740 to 768, inside the band 656 to
  // 856. Below the bar sits at y 800, under the strip from 876. Straddling spans x 1430 to 1458,
  // across the 1440 seam. The last starts at x 3000.
  struct Case {
    const char* name;
    std::vector<Screen> screens;
    Rect icon;
  } cases[] = {
      {"behind the notch", {SimulatedDesktop::makeScreen("mbp", {0, 0, 1512, 982}, 37, 200)}, {740, 945, 28, 37}},
      {"below the menu bar", {mainScreen()}, {1180, 800, 28, 24}},
      {"straddling two screens",
       {mainScreen(), SimulatedDesktop::makeScreen("right", {1440, 0, 1440, 900}, 24)},
       {1430, 876, 28, 24}},
      {"off every screen", {mainScreen()}, {3000, 876, 28, 24}},
  };
  for (const auto& c : cases) {
    desktop_->setScreens(c.screens);
    desktop_->setStatusItemFrame(c.icon);
    EXPECT_EQ(resolve().first, IconPlacement::notPointable()) << c.name;
  }
}

TEST_F(MenuBarLocatorTest, AnIconBesideTheNotchIsPointable) {
  const Screen notched = SimulatedDesktop::makeScreen("mbp", {0, 0, 1512, 982}, 37, 200);
  desktop_->setScreens({notched});
  // x 1200 to 1228 lies right of the band's end at 856, inside the strip from y 945.
  desktop_->setStatusItemFrame({1200, 945, 28, 37});
  EXPECT_EQ(resolve().first, IconPlacement::pointable({1200, 945, 28, 37}, notched));
}

TEST_F(MenuBarLocatorTest, AnIconOnASecondaryDisplayPointsAtThatDisplay) {
  const Screen right = SimulatedDesktop::makeScreen("right", {1440, 0, 1920, 1080}, 24);
  desktop_->setScreens({mainScreen(), right});
  // Right spans x 1440 to 3360 with its 24-point bar at y 1056 to 1080; the icon lies there, so
  // the placement carries that screen.
  desktop_->setStatusItemFrame({3000, 1056, 28, 24});
  auto placement = resolve().first;
  ASSERT_TRUE(placement);
  EXPECT_EQ(*placement, IconPlacement::pointable({3000, 1056, 28, 24}, right));
  EXPECT_EQ(placement->screen().id, "right");
}

// A Linux desktop's panel with the tray may sit at any edge; the icon there is pointed at.
Screen withPanel(desktop::Edge edge, double depth) {
  // Starts with no menu bar and shrinks visibleFrame by depth at one edge, leaving the gap as the
  // reserved band: top leaves y 770 to 800 and bottom leaves 0 to 30.
  Screen s = SimulatedDesktop::makeScreen("main", {0, 0, 1280, 800}, 0);
  switch (edge) {
    case desktop::Edge::top: s.visibleFrame = {0, 0, 1280, 800 - depth}; break;
    case desktop::Edge::bottom: s.visibleFrame = {0, depth, 1280, 800 - depth}; break;
    case desktop::Edge::left: s.visibleFrame = {depth, 0, 1280 - depth, 800}; break;
    case desktop::Edge::right: s.visibleFrame = {0, 0, 1280 - depth, 800}; break;
  }
  return s;
}

TEST_F(MenuBarLocatorTest, ATrayInAPanelAtAnyEdgeIsPointableAtThatEdge) {
  using desktop::Edge;
  // Each icon lies inside its 30-point band: top y 774 to 796 within 770 to 800, bottom y 4 to 26,
  // left x 6 to 28, right x 1252 to 1274.
  struct Case {
    const char* name;
    Edge edge;
    Rect icon;
  } cases[] = {
      {"top", Edge::top, {1250, 774, 22, 22}},
      {"bottom", Edge::bottom, {1250, 4, 22, 22}},
      {"left", Edge::left, {6, 20, 22, 22}},
      {"right", Edge::right, {1252, 20, 22, 22}},
  };
  for (const auto& c : cases) {
    const Screen screen = withPanel(c.edge, 30);
    desktop_->setScreens({screen});
    desktop_->setStatusItemFrame(c.icon);
    auto [placement, took] = resolve();
    EXPECT_EQ(placement, IconPlacement::pointable(c.icon, screen)) << c.name;
    EXPECT_DOUBLE_EQ(took, 0) << c.name;
    EXPECT_EQ(MenuBarLocator::edgeOf(c.icon, screen), c.edge) << c.name;
  }
  // An icon outside every panel, on a screen with one, is not pointable.
  desktop_->setScreens({withPanel(Edge::bottom, 30)});
  // The icon sits mid-screen at x 600, y 400, far from the bottom band at y 0 to 30.
  desktop_->setStatusItemFrame({600, 400, 22, 22});
  EXPECT_EQ(resolve().first, IconPlacement::notPointable());
}

TEST_F(MenuBarLocatorTest, WithoutATrayTheAnswerIsNoTrayAtOnce) {
  // With no tray, the frame and the panels make no difference and no search is run.
  desktop_->setHasSystemTray(false);
  desktop_->setStatusItemFrame({});
  for (double depth : {0.0, 30.0}) {  // with or without a panel
    desktop_->setScreens({withPanel(desktop::Edge::top, depth)});
    auto [placement, took] = resolve();
    EXPECT_EQ(placement, IconPlacement::noTray());
    EXPECT_DOUBLE_EQ(took, 0);
  }
}

TEST_F(MenuBarLocatorTest, ATrayThatKeepsItsIconsPlaceIsSaidSoAtOnceWhetherOrNotAPanelIsReserved) {
  desktop_->setTrayTellsIconPositions(false);
  desktop_->setStatusItemFrame({});
  // A Wayland compositor reserves nothing that the application sees: no edge must not read as a
  // hidden panel, and a full-screen window of another process is no reason to wait either.
  for (double depth : {0.0, 30.0}) {
    desktop_->setScreens({withPanel(desktop::Edge::top, depth)});
    desktop_->setWindowList(std::vector<WindowDescription>{{0, 77, Rect{0, 0, 1280, 800}}});
    auto [placement, took] = resolve();
    EXPECT_EQ(placement, IconPlacement::trayKeepsPosition()) << depth;
    EXPECT_DOUBLE_EQ(took, 0);
  }
  // The same desktop with a tray that tells: a hidden panel is a hidden panel.
  desktop_->setTrayTellsIconPositions(true);
  // Emptied so that no full-screen window accounts for the unreserved top edge.
  desktop_->setWindowList(std::vector<WindowDescription>{});
  desktop_->setScreens({withPanel(desktop::Edge::top, 0)});
  EXPECT_EQ(resolve().first, IconPlacement::menuBarHidden(false));
}

TEST_F(MenuBarLocatorTest, WithNoScreenAtAllTheSearchRunsOutAndNothingIsPointable) {
  // With no screen at all no hidden menu bar is reported, so the search runs its full 2 s and ends
  // notPointable.
  desktop_->setScreens({});
  auto [placement, took] = resolve();
  EXPECT_EQ(placement, IconPlacement::notPointable());
  EXPECT_NEAR(took, 2.0, 0.06);
}

// Pointable placements compare the frame and the screen id only: a wider later copy of screen a is
// equal, while screen b or a frame one point taller is not. menuBarHidden compares its flag, and
// distinct kinds differ.
TEST(IconPlacementTest, EqualityReadsOnlyWhatEachCaseCarries) {
  const Screen a = SimulatedDesktop::makeScreen("a", {0, 0, 100, 100}, 24);
  Screen aLater = a;
  aLater.frame.width = 200;  // the same display after a change
  const Screen b = SimulatedDesktop::makeScreen("b", {0, 0, 100, 100}, 24);
  EXPECT_EQ(IconPlacement::pointable({1, 2, 3, 4}, a), IconPlacement::pointable({1, 2, 3, 4}, aLater));
  EXPECT_NE(IconPlacement::pointable({1, 2, 3, 4}, a), IconPlacement::pointable({1, 2, 3, 4}, b));
  EXPECT_NE(IconPlacement::pointable({1, 2, 3, 4}, a), IconPlacement::pointable({1, 2, 3, 5}, a));
  EXPECT_NE(IconPlacement::menuBarHidden(true), IconPlacement::menuBarHidden(false));
  EXPECT_NE(IconPlacement::notPointable(), IconPlacement::menuBarHiddenByFullScreen());
  EXPECT_NE(IconPlacement::notPointable(), IconPlacement::trayKeepsPosition());
  EXPECT_EQ(IconPlacement::trayKeepsPosition(), IconPlacement::trayKeepsPosition());
}

}  // namespace
}  // namespace orvella
