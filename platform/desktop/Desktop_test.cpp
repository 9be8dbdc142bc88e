/*
 * Exercises the desktop layer against SimulatedDesktop. It covers the edge rules of Rect and
 * Screen, the order, swallowing and removal rules of monitors, key grabs and observers, and the
 * mapping from y-up to Qt coordinates. It also checks how a status item lists its windows and how
 * it places, toggles and closes its panel. StatusItemTest sets up one 1440×900 display, an icon at
 * the top right and a 380×640 content with one button. The activation tests drive a
 * DeterministicLoop, so timed closing can be stepped in whole seconds.
 */
#include "platform/desktop/Desktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/desktop/PanelWindow.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/desktop/StatusItem.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::desktop {
namespace {

// Edges are half-open: the left and bottom edges belong to the rectangle, the right and top do
// not. So rectangles that only touch do not intersect, and a zero-width rectangle meets nothing.
TEST(RectTest, ContainmentAndIntersectionFollowTheEdgeRules) {
  const Rect r{0, 0, 10, 10};
  EXPECT_TRUE(r.contains(Point{0, 0}));     // left and bottom edges inside
  EXPECT_FALSE(r.contains(Point{10, 5}));   // right edge outside
  EXPECT_FALSE(r.contains(Point{5, 10}));   // top edge outside
  EXPECT_TRUE(r.contains(Rect{0, 0, 10, 10}));
  EXPECT_FALSE(r.contains(Rect{5, 5, 6, 1}));
  EXPECT_TRUE(r.intersects(Rect{9, 9, 5, 5}));
  EXPECT_FALSE(r.intersects(Rect{10, 0, 5, 5}));  // touching only
  EXPECT_FALSE(r.intersects(Rect{2, 2, 0, 5}));   // empty
}

TEST(ScreenTest, MenuBarHeightAndBand) {
  struct Case {
    double frameTop, visibleTop, height;
  } cases[] = {{900, 876, 24}, {900, 900, 0}, {900, 905, 0}, {900, 899.5, 0.5}};
  // The menu-bar height is the frame top minus the visible top, floored at 0, so a visible frame
  // reaching above the frame gives 0. showsMenuBar needs at least one point, so 0.5 is a height
  // but not a bar. The band is the top strip of that height: for 876 it is 0,876,1440,24.
  for (const auto& c : cases) {
    Screen s;
    s.frame = {0, 0, 1440, c.frameTop};
    s.visibleFrame = {0, 0, 1440, c.visibleTop};
    EXPECT_DOUBLE_EQ(s.menuBarHeight(), c.height) << c.visibleTop;
    EXPECT_EQ(s.showsMenuBar(), c.height >= 1);
    EXPECT_EQ(s.menuBarBand(), (Rect{0, c.frameTop - c.height, 1440, c.height}));
  }
  Screen nan;
  // A NaN frame height gives a height of 0, not NaN.
  nan.frame = {0, 0, 100, std::nan("")};
  EXPECT_EQ(nan.menuBarHeight(), 0);
}

TEST(ScreenTest, ReservedBandsAreThePanelsAtEachEdge) {
  struct Case {
    const char* what;
    Rect visible;
    Edge edge;
    Rect band;
  } cases[] = {
      {"top bar", {0, 0, 1280, 770}, Edge::top, {0, 770, 1280, 30}},
      {"bottom task bar", {0, 30, 1280, 770}, Edge::bottom, {0, 0, 1280, 30}},
      {"left dock", {48, 0, 1232, 800}, Edge::left, {0, 0, 48, 800}},
      {"right dock", {0, 0, 1232, 800}, Edge::right, {1232, 0, 48, 800}},
  };
  // Each case reserves one edge. The band is the strip between the frame and the visible frame on
  // that side, and every other edge's band is empty. Example: a visible frame that starts at x 48
  // leaves a left band of 0,0,48,800.
  for (const auto& c : cases) {
    Screen s;
    s.frame = {0, 0, 1280, 800};
    s.visibleFrame = c.visible;
    EXPECT_TRUE(s.reservesAnEdge()) << c.what;
    for (Edge e : {Edge::top, Edge::bottom, Edge::left, Edge::right}) {
      if (e == c.edge) {
        EXPECT_EQ(s.reservedBand(e), c.band) << c.what;
      } else {
        EXPECT_TRUE(s.reservedBand(e).isEmpty()) << c.what;
      }
    }
  }
  Screen bare;
  bare.frame = bare.visibleFrame = {0, 0, 1280, 800};
  EXPECT_FALSE(bare.reservesAnEdge());
  bare.visibleFrame = {0.5, 0, 1279.5, 800};  // under a point is nothing
  EXPECT_FALSE(bare.reservesAnEdge());
}

TEST(SimulatedDesktopTest, NotchedScreenHasTwoAuxiliaryAreasBesideTheHousing) {
  // A 1512-wide display with a 37-point menu bar and a 200-point housing centred at x 756. The
  // left area ends at 756 − 100 = 656, the right area starts at 856, and the visible top is 982 −
  // 37 = 945.
  Screen s = SimulatedDesktop::makeScreen("mbp", {0, 0, 1512, 982}, 37, 200);
  ASSERT_TRUE(s.auxiliaryTopLeftArea && s.auxiliaryTopRightArea);
  EXPECT_DOUBLE_EQ(s.auxiliaryTopLeftArea->maxX(), 656);
  EXPECT_DOUBLE_EQ(s.auxiliaryTopRightArea->minX(), 856);
  EXPECT_DOUBLE_EQ(s.visibleFrame.maxY(), 945);
}

class MonitorTest : public ::testing::Test {
 protected:
  SimulatedDesktop desktop_;
};

// Three local monitors run in registration order. The second swallows flagsChanged, so the third
// never sees it and postLocalEvent returns false, yet the modifier flags still take the swallowed
// event's value. Once the swallower is removed, the event reaches monitors 1 and 3 and is passed
// on.
TEST_F(MonitorTest, LocalMonitorsRunInOrderAndMaySwallowTheEvent) {
  std::vector<int> calls;
  desktop_.addLocalMonitor(EventMasks::flagsChanged, [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
    calls.push_back(1);
    return e;
  });
  auto swallow = desktop_.addLocalMonitor(EventMasks::flagsChanged, [&](const DesktopEvent&) -> std::optional<DesktopEvent> {
    calls.push_back(2);
    return std::nullopt;
  });
  desktop_.addLocalMonitor(EventMasks::anyMouseDown | EventMasks::flagsChanged,
                           [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
                             calls.push_back(3);
                             return e;
                           });
  EXPECT_FALSE(desktop_.postLocalEvent({EventType::flagsChanged, Modifiers::option}));
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(desktop_.currentModifierFlags(), Modifiers::option);

  calls.clear();
  desktop_.removeMonitor(*swallow);
  EXPECT_TRUE(desktop_.postLocalEvent({EventType::flagsChanged, 0}));
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));

  calls.clear();
  // Only monitor 3's mask includes a right mouse-down.
  desktop_.postLocalEvent({EventType::rightMouseDown, 0});  // only the mask that asks for it
  EXPECT_EQ(calls, (std::vector<int>{3}));
}

// The first handler removes the second during the dispatch. Since removal marks the entry, the
// copied list skips it and second stays 0.
TEST_F(MonitorTest, AHandlerRemovingAnotherMonitorStopsItForTheSameEvent) {
  int second = 0;
  std::optional<MonitorToken> other;
  desktop_.addLocalMonitor(EventMasks::anyMouseDown, [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
    desktop_.removeMonitor(*other);
    return e;
  });
  other = desktop_.addLocalMonitor(EventMasks::anyMouseDown, [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
    ++second;
    return e;
  });
  desktop_.postLocalEvent({EventType::leftMouseDown, 0});
  EXPECT_EQ(second, 0);
}

// A global event reaches only the global monitor and a local event only the local one, each once.
// Once the desktop stops granting global monitors, a new request returns none.
TEST_F(MonitorTest, GlobalMonitorsSeeOnlyOtherApplicationsEventsAndMayBeRefused) {
  int global = 0, local = 0;
  auto g = desktop_.addGlobalMonitor(EventMasks::anyMouseDown, [&](const DesktopEvent&) { ++global; });
  desktop_.addLocalMonitor(EventMasks::anyMouseDown, [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
    ++local;
    return e;
  });
  ASSERT_TRUE(g);
  desktop_.postGlobalEvent({EventType::otherMouseDown, 0});
  desktop_.postLocalEvent({EventType::leftMouseDown, 0});
  EXPECT_EQ(global, 1);
  EXPECT_EQ(local, 1);

  desktop_.setGrantsGlobalMonitors(false);
  EXPECT_FALSE(desktop_.addGlobalMonitor(EventMasks::anyMouseDown, [](const DesktopEvent&) {}));
}

// A key grab holds the key from the first grab of it to the removal of the last; its presses run
// every grab's handler, and a handler may remove grabs (its own, or one not yet run, which then
// does not run); a desktop that refuses grabs grants none.
TEST_F(MonitorTest, AKeyIsHeldFromItsFirstGrabToTheRemovalOfItsLast) {
  using desktop::GrabbedKey;
  int first = 0, second = 0, third = 0;
  auto a = desktop_.addKeyGrab(GrabbedKey::escape, [&] { ++first; });
  ASSERT_TRUE(a);
  std::optional<MonitorToken> b, c;
  b = desktop_.addKeyGrab(GrabbedKey::escape, [&] {
    ++second;
    desktop_.removeKeyGrab(*c);
    desktop_.removeKeyGrab(*b);  // its own, inside its handler
  });
  c = desktop_.addKeyGrab(GrabbedKey::escape, [&] { ++third; });
  ASSERT_TRUE(b && c);
  EXPECT_TRUE(desktop_.isKeyGrabbed(GrabbedKey::escape));
  // Runs a, then b. b's removal of c marks c, so the snapshot skips it, and removing b itself
  // leaves a still holding Escape.
  desktop_.pressGrabbedKey(GrabbedKey::escape);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(third, 0) << "removed before its turn";
  EXPECT_TRUE(desktop_.isKeyGrabbed(GrabbedKey::escape)) << "the first grab still holds it";
  desktop_.pressGrabbedKey(GrabbedKey::escape);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  desktop_.removeKeyGrab(*a);
  EXPECT_FALSE(desktop_.isKeyGrabbed(GrabbedKey::escape));
  desktop_.removeKeyGrab(*a);  // twice: nothing more
  EXPECT_FALSE(desktop_.isKeyGrabbed(GrabbedKey::escape));

  desktop_.setGrantsKeyGrabs(false);
  EXPECT_FALSE(desktop_.addKeyGrab(GrabbedKey::escape, [] {}));
  EXPECT_FALSE(desktop_.isKeyGrabbed(GrabbedKey::escape));
}

// Removing the screen observer stops its count at 1. The space observer stays registered, but its
// change was posted only once.
TEST_F(MonitorTest, ObserversAreToldUntilRemoved) {
  int screens = 0, spaces = 0;
  auto s = desktop_.observeScreenParameters([&] { ++screens; });
  desktop_.observeActiveSpace([&] { ++spaces; });
  desktop_.changeScreenParameters();
  desktop_.changeActiveSpace();
  desktop_.removeObserver(s);
  desktop_.changeScreenParameters();
  EXPECT_EQ(screens, 1);
  EXPECT_EQ(spaces, 1);
}

// The primary top is 900. The second display's rectangle has maxY 1156 + 24 = 1180, so it maps to
// native y 900 − 1180 = −280, above the primary's top. fromNative restores it exactly because
// every field is a whole number.
TEST(CoordinatesTest, GlobalRectanglesHangFromThePrimaryScreensTop) {
  SimulatedDesktop desktop;
  desktop.setScreens({SimulatedDesktop::makeScreen("a", {0, 0, 1440, 900}, 24),
                      SimulatedDesktop::makeScreen("b", {1440, 100, 1920, 1080}, 24)});
  EXPECT_EQ(desktop.toNative({1180, 876, 28, 24}), QRect(1180, 0, 28, 24));
  const Rect onSecond{1500, 1156, 30, 24};
  EXPECT_EQ(desktop.fromNative(desktop.toNative(onSecond)), onSecond);
  EXPECT_EQ(desktop.toNative(onSecond).y(), 900 - 1180);
}

class StatusItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.setScreens({SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 24)});
    desktop_.setStatusItemFrame({1400, 876, 28, 24});
    item_ = desktop_.makeStatusItem("Orvella", "video.badge.waveform");
    auto* content = new QWidget;
    content->setFixedSize(380, 640);
    auto* layout = new QVBoxLayout(content);
    button_ = new QPushButton("Quit");
    layout->addWidget(button_);
    item_->setContent(content);
  }

  SimulatedDesktop desktop_;
  std::unique_ptr<StatusItem> item_;
  QPushButton* button_ = nullptr;
};

// The icon and the panel are the only application windows, icon first. Destroying the item removes
// both.
TEST_F(StatusItemTest, ListsItsIconAndPanelAmongTheApplicationsWindows) {
  auto windows = desktop_.applicationWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0]->role(), WindowRole::statusItem);
  EXPECT_EQ(windows[0]->frame(), (Rect{1400, 876, 28, 24}));
  EXPECT_EQ(windows[1]->role(), WindowRole::menuBarPanel);
  EXPECT_FALSE(windows[1]->isVisible());

  item_.reset();
  EXPECT_TRUE(desktop_.applicationWindows().empty());
}

// The panel is 380 wide, its right edge is pulled in to 1436 so that it stays 4 points inside the
// display, and its top sits 4 points below the icon's bottom at 876. A second click hides it and
// emits panelClosed once.
TEST_F(StatusItemTest, ClickingTheIconTogglesThePanelUnderTheIconInsideTheScreen) {
  int shown = 0, closed = 0;
  QObject::connect(item_.get(), &StatusItem::panelShown, [&] { ++shown; });
  QObject::connect(item_.get(), &StatusItem::panelClosed, [&] { ++closed; });
  auto icon = desktop_.applicationWindows()[0];
  auto panel = desktop_.applicationWindows()[1];

  EXPECT_TRUE(icon->clickFirstButton());
  ASSERT_TRUE(panel->isVisible());
  const Rect f = panel->frame();
  EXPECT_DOUBLE_EQ(f.width, 380);
  EXPECT_DOUBLE_EQ(f.maxX(), 1440 - 4);  // shifted left to stay on screen
  EXPECT_DOUBLE_EQ(f.maxY(), 876 - 4);   // just under the icon
  EXPECT_EQ(shown, 1);

  EXPECT_TRUE(icon->clickFirstButton());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(closed, 1);
}

// With a bottom panel 32 high, the panel's bottom sits 4 points above the visible bottom, at 36.
// It is centred on the icon's middle, 700 + 12 = 712.
TEST_F(StatusItemTest, PanelOpensAboveAnIconAtTheBottomEdge) {
  desktop_.setScreens({[] {
    Screen s = SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 0);
    s.visibleFrame = {0, 32, 1440, 868};  // a bottom panel
    return s;
  }()});
  desktop_.setStatusItemFrame({700, 4, 24, 24});
  item_->showPanel();
  const Rect f = desktop_.applicationWindows()[1]->frame();
  EXPECT_DOUBLE_EQ(f.minY(), 32 + 4);
  EXPECT_DOUBLE_EQ(f.midX(), 712);
}

TEST_F(StatusItemTest, PanelOpensBesideAnIconInASidePanel) {
  struct Case {
    const char* what;
    Rect visible;
    Rect icon;
  } cases[] = {
      {"left", {40, 0, 1400, 900}, {8, 300, 24, 24}},
      {"right", {0, 0, 1400, 900}, {1408, 300, 24, 24}},
  };
  // In the left case the icon lies in a 40-point strip and the panel starts 4 points right of it,
  // at 44. In the right case the panel ends at 1396. Either way it stays inside the visible frame.
  // closePanel lets the next case show it anew.
  for (const auto& c : cases) {
    desktop_.setScreens({[&] {
      Screen s = SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 0);
      s.visibleFrame = c.visible;
      return s;
    }()});
    desktop_.setStatusItemFrame(c.icon);
    item_->showPanel();
    const Rect f = desktop_.applicationWindows()[1]->frame();
    if (std::string(c.what) == "left") {
      EXPECT_DOUBLE_EQ(f.minX(), 40 + 4) << c.what;
    } else {
      EXPECT_DOUBLE_EQ(f.maxX(), 1400 - 4) << c.what;
    }
    EXPECT_TRUE(c.visible.contains(f)) << c.what;
    item_->closePanel();
  }
}

TEST_F(StatusItemTest, WithoutAnIconFrameThePanelOpensBesideThePointerElseInTheMiddle) {
  desktop_.setTrayTellsIconPositions(false);
  desktop_.setStatusItemFrame({});
  struct Case {
    const char* what;
    std::optional<Point> pointer;
    Rect expected;
  } cases[] = {
      // Under a pointer in the top bar, kept on screen; above one in a bottom bar.
      {"top bar", Point{1300, 890.5}, {1440 - 4 - 380, 876 - 4 - 640, 380, 640}},
      {"bottom bar", Point{600, 10.5}, {600 - 190, 11 + 4, 380, 640}},
      {"unknown pointer", std::nullopt, {720 - 190, 438 - 320, 380, 640}},
  };
  // Without an icon frame the panel follows the pointer. In the top bar, with y 890.5 above the
  // visible top 876, it hangs 4 points below that top and is pulled left to end at 1436. In a
  // bottom bar it stands 4 points above the pointer's y, taken as 11, centred on x 600. With no
  // pointer it is centred on the visible frame at 720,438.
  for (const auto& c : cases) {
    desktop_.setPointerLocation(c.pointer);
    item_->showPanel();
    const Rect f = desktop_.applicationWindows()[1]->frame();
    EXPECT_EQ(f, c.expected) << c.what << ": " << f.x << "," << f.y;
    item_->closePanel();
  }
}

// With placesWindows false, showPanel keeps the panel's existing position and applies only the
// content's size. Turning it back on lets showPanel move the panel.
TEST_F(StatusItemTest, WhereTheCompositorPlacesWindowsThePanelIsOnlySized) {
  QWidget* panel = item_->panelWidget();
  panel->move(123, 45);
  desktop_.setPlacesWindows(false);
  item_->showPanel();
  EXPECT_EQ(panel->pos(), QPoint(123, 45));
  EXPECT_EQ(panel->size(), QSize(380, 640));
  item_->closePanel();
  desktop_.setPlacesWindows(true);  // positive control: here the application places it
  item_->showPanel();
  EXPECT_NE(panel->pos(), QPoint(123, 45));
}

// For both panel kinds, the minimum and maximum sizes equal the content size on the widget and on
// its native window, so a resize to 1920×1080 is ignored.
TEST(PanelWindowTest, BothKindsKeepTheirContentsSizeSoTilingCompositorsFloatThem) {
  for (bool windowMode : {false, true}) {
    PanelWindow panel(windowMode);
    auto* content = new QWidget;
    content->setFixedSize(380, 640);
    panel.setContent(content);
    panel.show();
    EXPECT_EQ(panel.size(), QSize(380, 640)) << windowMode;
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize()) << windowMode;
    EXPECT_EQ(panel.windowHandle()->minimumSize(), panel.windowHandle()->maximumSize()) << windowMode;
    panel.resize(1920, 1080);  // what a tiling layout asks for
    EXPECT_EQ(panel.size(), QSize(380, 640)) << windowMode;
  }
}

// clickFirstButton on the panel window clicks the content's only button once.
TEST_F(StatusItemTest, PanelsFirstButtonIsClickedThroughItsWindow) {
  int clicks = 0;
  QObject::connect(button_, &QPushButton::clicked, [&] { ++clicks; });
  EXPECT_TRUE(desktop_.applicationWindows()[1]->clickFirstButton());
  EXPECT_EQ(clicks, 1);
}

// With no tray, the panel is a titled, framed, opaque top-level window, centred on the 1280×800
// display at 640,400. A deactivation after an activation does not close it. Closing it and showing
// it again keeps a position the user moved it to.
TEST(StatusItemWindowModeTest, WithoutATrayThePanelIsAnOrdinaryWindowThatStaysOpen) {
  rt::DeterministicLoop loop;
  SimulatedDesktop desktop;
  desktop.setScreens({SimulatedDesktop::makeScreen("main", {0, 0, 1280, 800}, 0)});
  desktop.setHasSystemTray(false);
  auto item = desktop.makeStatusItem("Orvella", "video.badge.waveform");
  auto* content = new QWidget;
  content->setFixedSize(380, 640);
  item->setContent(content);
  ASSERT_TRUE(item->isWindowMode());
  QWidget* window = item->panelWidget();
  EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Window);
  EXPECT_EQ(window->windowTitle(), "Orvella");

  item->showPanel();
  ASSERT_TRUE(item->isPanelShown());
  const Rect f = desktop.fromNative(window->geometry());
  EXPECT_DOUBLE_EQ(f.midX(), 640);  // centred on the display
  EXPECT_DOUBLE_EQ(f.midY(), 400);

  // Losing the activation does not close a window; starting again brings it back where it was.
  QEvent activate(QEvent::WindowActivate), deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(window, &activate);
  loop.advanceSeconds(5);
  QCoreApplication::sendEvent(window, &deactivate);
  loop.advanceSeconds(5);
  EXPECT_TRUE(item->isPanelShown());
  window->move(window->pos() + QPoint(100, 50));
  const QPoint moved = window->pos();
  item->closePanel();
  item->showPanel();
  EXPECT_EQ(window->pos(), moved);
}

// Every activation test starts with the panel already shown and a deterministic loop for the timed
// checks.
class PanelActivationTest : public StatusItemTest {
 protected:
  void SetUp() override {
    StatusItemTest::SetUp();
    item_->showPanel();
    ASSERT_TRUE(item_->isPanelShown());
  }
  void send(QEvent::Type type) {
    QEvent e(type);
    QCoreApplication::sendEvent(item_->panelWidget(), &e);
  }

  rt::DeterministicLoop loop_;
};

// A deactivation that arrives before any activation is ignored, even 2 seconds later. Once the
// panel has been activated, a deactivation closes it within kSettleSeconds.
TEST_F(PanelActivationTest, ALossBeforeTheFirstActivationKeepsThePanelOpen) {
  send(QEvent::WindowDeactivate);
  loop_.advanceSeconds(2);
  EXPECT_TRUE(item_->isPanelShown());
  // Activated, then a click elsewhere: it closes.
  send(QEvent::WindowActivate);
  send(QEvent::WindowDeactivate);
  loop_.advanceSeconds(PanelWindow::kSettleSeconds);
  EXPECT_FALSE(item_->isPanelShown());
}

// During the first moments after showing, an activate, deactivate, activate flicker leaves the
// panel open. Later a loss closes it immediately. A fresh show that is activated and then lost
// stays open for half of kSettleSeconds and has closed after a further kSettleSeconds.
TEST_F(PanelActivationTest, ALossInTheFirstMomentsIsLookedAtAgainWhenTheyAreOver) {
  // The window manager activates, takes the activation back and gives it again at once.
  send(QEvent::WindowActivate);
  send(QEvent::WindowDeactivate);
  send(QEvent::WindowActivate);
  loop_.advanceSeconds(2);
  EXPECT_TRUE(item_->isPanelShown());
  // Lost right after showing and not given back: it closes once the first moments are over.
  send(QEvent::WindowDeactivate);
  EXPECT_FALSE(item_->isPanelShown()) << "past the first moments a loss closes at once";
  item_->showPanel();
  send(QEvent::WindowActivate);
  send(QEvent::WindowDeactivate);
  EXPECT_TRUE(item_->isPanelShown());
  loop_.advanceSeconds(PanelWindow::kSettleSeconds / 2);
  EXPECT_TRUE(item_->isPanelShown());
  loop_.advanceSeconds(PanelWindow::kSettleSeconds);
  EXPECT_FALSE(item_->isPanelShown());
}

// With a compositor the panel has no mask. Without one, after the panel is shown again, the mask
// leaves out the four corner pixels but keeps the centre and the midpoints of the top and left
// edges.
TEST_F(PanelActivationTest, WithoutACompositorTheRoundedCornersAreCutOut) {
  auto* panel = static_cast<PanelWindow*>(item_->panelWidget());
  EXPECT_TRUE(panel->mask().isEmpty()) << "a compositor draws the transparent corners";
  item_->closePanel();
  desktop_.setCompositingActive(false);
  item_->showPanel();
  const QRegion mask = panel->mask();
  ASSERT_FALSE(mask.isEmpty());
  const QRect r = panel->rect();
  for (QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
    EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
  }
  EXPECT_TRUE(mask.contains(r.center()));
  EXPECT_TRUE(mask.contains(QPoint(r.center().x(), 0)));  // the edges between the corners stay
  EXPECT_TRUE(mask.contains(QPoint(0, r.center().y())));
}

}  // namespace
}  // namespace orvella::desktop
