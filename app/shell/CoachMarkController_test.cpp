/*
 * Tests the coach-mark bubble that points at the application's icon from the screen's side. It
 * checks the bubble's size and its placement against the icon and the screen edges, its look with
 * and without a compositor, its window flags and how it dismisses. The fixture's show() creates a
 * bubble on the main screen, counts each onDismiss call in dismissals_ and orders it front. Tests
 * then drive the simulated desktop's clicks, screen changes, grabbed Escape key and the fixture's
 * loop, and expect exactly one dismissal from whichever trigger comes first.
 */
#include "app/shell/CoachMarkController.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegion>
#include <QTextDocument>
#include <QWidget>

#include "app/shell/ShellTestFixture.h"

namespace orvella {
namespace {

using desktop::DesktopEvent;
using desktop::EventType;
using desktop::Rect;
using desktop::SimulatedDesktop;

class CoachMarkTest : public ShellTest {
 protected:
  // Wires the counter before ordering front, so a trigger fired right after showing is counted;
  // the caller's pointer is what keeps the controller alive, as the last test relies on.
  std::shared_ptr<CoachMarkController> show(Rect icon, double duration = 8) {
    auto mark = CoachMarkController::create(icon, mainScreen(), duration);
    mark->setOnDismiss([this] { ++dismissals_; });
    mark->orderFrontRegardless();
    return mark;
  }
  // Reset per case in the table-driven trigger test, where one fixture runs all four cases.
  int dismissals_ = 0;
};

TEST_F(CoachMarkTest, BubbleFitsItsTextAndHangsTwoPointsBelowTheIcon) {
  const QSizeF size = CoachMarkController::bubbleSize();
  EXPECT_GT(size.width(), 32);
  EXPECT_LE(size.width(), 292);  // the text wraps at 260
  EXPECT_GT(size.height(), 24 + 9 + 20);
  auto mark = show(kIcon);
  const Rect f = mark->frame();
  EXPECT_DOUBLE_EQ(f.midX(), kIcon.midX());
  EXPECT_DOUBLE_EQ(f.maxY(), kIcon.minY() - 2);
  EXPECT_DOUBLE_EQ(mark->arrowTipX(), f.width / 2);
  EXPECT_TRUE(mark->isVisible());
  // The panel's native geometry mapped back to desktop coordinates. x may land on a whole pixel,
  // hence the half-point tolerance, while y and width must match exactly.
  const desktop::Rect placed = desktop_->fromNative(mark->panelWidget()->geometry());
  EXPECT_NEAR(placed.x, f.x, 0.5);  // whole pixels
  EXPECT_EQ(placed.y, f.y);
  EXPECT_EQ(placed.width, f.width);
}

TEST_F(CoachMarkTest, SaysWhereOrvellaIsOnADarkNearlyOpaqueBubble) {
  auto mark = show(kIcon);
  QWidget* panel = mark->panelWidget();
  const auto* text = panel->findChild<QTextDocument*>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->toPlainText().toStdString(),
            "Orvella is up here\nClick the icon any time to open your camera & mic controls.");

  // Filling with transparent first means any pixel the panel leaves unpainted keeps alpha 0, which
  // the last check reads.
  QImage image(panel->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  panel->render(&image);
  // Beside the text, half-way down the body: grey 0.11 at 96 % opacity.
  const QColor body = image.pixelColor(3, image.height() / 2);
  // 96 % of 255 is about 244.8 and 0.11 of 255 about 28.05, so the test expects 245 and 28, give
  // or take one.
  EXPECT_NEAR(body.alpha(), 245, 1);
  EXPECT_NEAR(body.red(), 28, 1);
  EXPECT_NEAR(body.green(), 28, 1);
  EXPECT_NEAR(body.blue(), 28, 1);
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "beside the arrow the desktop shows through";
}

TEST_F(CoachMarkTest, BubbleStaysEightPointsInsideTheScreenWhileTheArrowFollowsTheIcon) {
  const double W = CoachMarkController::bubbleSize().width();
  struct Case {
    const char* name;
    Rect icon;
    double minX;
  } cases[] = {
      {"near the right edge", {1420, 876, 20, 24}, 1440 - 8 - W},
      {"near the left edge", {0, 876, 20, 24}, 8},
  };
  for (const auto& c : cases) {
    auto mark = CoachMarkController::create(c.icon, mainScreen(), 8);
    EXPECT_DOUBLE_EQ(mark->frame().minX(), c.minX) << c.name;
    // arrowX is the unclamped offset of the icon's centre from the bubble's left side, while
    // arrowTipX stays between 19 and W − 19. In the right-edge case the centre 1430 minus the
    // start 1432 − W gives W − 2, which is clamped to W − 19. In the left-edge case 10 − 8 = 2 is
    // raised to 19.
    EXPECT_DOUBLE_EQ(mark->arrowX(), c.icon.midX() - c.minX) << c.name;
    EXPECT_GE(mark->arrowTipX(), 19) << c.name;
    EXPECT_LE(mark->arrowTipX(), W - 19) << c.name;
  }
  EXPECT_DOUBLE_EQ(CoachMarkController::create({1420, 876, 20, 24}, mainScreen(), 8)->arrowTipX(), W - 19);
}

TEST_F(CoachMarkTest, OnANarrowScreenTheLeftMarginWins) {
  // A screen 200 wide starting at x 100 gives a left bound of 100 + 8 = 108 and a right bound of
  // 300 − 8 − W. Where the right bound falls left of 108, the bubble is expected to keep the left
  // one.
  const auto narrow = SimulatedDesktop::makeScreen("narrow", {100, 0, 200, 400}, 24);
  auto mark = CoachMarkController::create({250, 376, 20, 24}, narrow, 8);
  EXPECT_DOUBLE_EQ(mark->frame().minX(), 108);
}

TEST_F(CoachMarkTest, PointsAtAnIconInAPanelAtEveryEdgeFromTheScreensSide) {
  using desktop::Edge;
  // The 1280×800 screen with a chosen visible frame, so the strip the visible frame leaves out
  // stands for a panel at that edge. y grows upwards, so the top case leaves 770–800 free.
  auto screenWith = [](Rect visible) {
    desktop::Screen s = SimulatedDesktop::makeScreen("main", {0, 0, 1280, 800}, 0);
    s.visibleFrame = visible;
    return s;
  };
  struct Case {
    Edge edge;
    Rect visible;
    Rect icon;
    const char* headline;
  } cases[] = {
      {Edge::top, {0, 0, 1280, 770}, {900, 774, 22, 22}, "Orvella is up here"},
      {Edge::bottom, {0, 30, 1280, 770}, {640, 4, 22, 22}, "Orvella is down here"},
      {Edge::left, {34, 0, 1246, 800}, {6, 700, 22, 22}, "Orvella is over here"},
      {Edge::right, {0, 0, 1246, 800}, {1252, 20, 22, 22}, "Orvella is over here"},
  };
  for (const auto& c : cases) {
    const desktop::Screen screen = screenWith(c.visible);
    auto mark = CoachMarkController::create(c.icon, screen, 8);
    const Rect f = mark->frame();
    EXPECT_EQ(mark->edge(), c.edge) << c.headline;
    EXPECT_EQ(mark->headline(), c.headline);
    EXPECT_TRUE(screen.frame.contains(f)) << c.headline;
    EXPECT_FALSE(f.intersects(c.icon)) << c.headline;
    // Each case expects a two-point gap between the icon and the bubble's side that faces it.
    switch (c.edge) {
      case Edge::top: EXPECT_DOUBLE_EQ(f.maxY(), c.icon.minY() - 2); break;
      case Edge::bottom: EXPECT_DOUBLE_EQ(f.minY(), c.icon.maxY() + 2); break;
      case Edge::left: EXPECT_DOUBLE_EQ(f.minX(), c.icon.maxX() + 2); break;
      case Edge::right: EXPECT_DOUBLE_EQ(f.maxX(), c.icon.minX() - 2); break;
    }
    // The arrow's tip is at the icon's centre along the bubble's facing side.
    const bool sideways = c.edge == Edge::left || c.edge == Edge::right;
    // For sideways bubbles the offset runs down from the bubble's top, f.maxY, because y grows
    // upwards; for top and bottom it runs right from the bubble's left side.
    const double centre = sideways ? f.maxY() - c.icon.midY() : c.icon.midX() - f.minX();
    EXPECT_DOUBLE_EQ(mark->arrowX(), centre) << c.headline;
    EXPECT_DOUBLE_EQ(mark->arrowTipX(), centre) << c.headline;
  }
}

TEST_F(CoachMarkTest, WithoutACompositorTheBubbleCutsOutItsOutline) {
  auto plain = show(kIcon);
  // While compositing is active the panel carries no mask and relies on its transparent
  // background.
  EXPECT_TRUE(plain->panelWidget()->mask().isEmpty());
  desktop_->setCompositingActive(false);
  auto mark = show(kIcon);
  const QRegion mask = mark->panelWidget()->mask();
  ASSERT_FALSE(mask.isEmpty());
  const QRect r = mark->panelWidget()->rect();
  const int tip = static_cast<int>(mark->arrowTipX());
  EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "beside the arrow, above the body";
  EXPECT_FALSE(mask.contains(r.bottomLeft())) << "the body's rounded corner";
  EXPECT_TRUE(mask.contains(QPoint(tip, 3))) << "the arrow";
  EXPECT_TRUE(mask.contains(r.center())) << "the body";
}

TEST_F(CoachMarkTest, NeverTakesFocusAndLetsClicksThrough) {
  auto mark = show(kIcon);
  QWidget* panel = mark->panelWidget();
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  // A click in this application goes on to its target and dismisses the bubble.
  EXPECT_TRUE(desktop_->postLocalEvent({EventType::leftMouseDown, 0}));
}

TEST_F(CoachMarkTest, EachTriggerDismissesOnceAndLaterTriggersDoNothing) {
  struct Case {
    const char* name;
    std::function<void(SimulatedDesktop&)> fire;
    bool synchronous;
  } cases[] = {
      {"click here", [](SimulatedDesktop& d) { d.postLocalEvent({EventType::rightMouseDown, 0}); }, false},
      {"click elsewhere", [](SimulatedDesktop& d) { d.postGlobalEvent({EventType::otherMouseDown, 0}); }, false},
      {"screen change", [](SimulatedDesktop& d) { d.changeScreenParameters(); }, true},
      {"Escape, wherever the keyboard is",
       [](SimulatedDesktop& d) { d.pressGrabbedKey(desktop::GrabbedKey::escape); }, true},
  };
  // Each case starts from a fresh bubble and a zeroed counter. The first count after firing tells
  // synchronous triggers apart from clicks, whose dismissal runs only once the loop drains.
  for (const auto& c : cases) {
    dismissals_ = 0;
    auto mark = show(kIcon);
    // Showing grabs Escape globally so it works wherever keyboard focus is; dismissal must release
    // that grab.
    EXPECT_TRUE(desktop_->isKeyGrabbed(desktop::GrabbedKey::escape)) << c.name;
    c.fire(*desktop_);
    EXPECT_EQ(dismissals_, c.synchronous ? 1 : 0) << c.name;  // clicks hop to the main queue
    loop_.runUntilIdle();
    EXPECT_EQ(dismissals_, 1) << c.name;
    EXPECT_FALSE(mark->isVisible()) << c.name;
    // Every trigger is gone with the first dismissal, the timeout included.
    desktop_->postLocalEvent({EventType::leftMouseDown, 0});
    desktop_->postGlobalEvent({EventType::leftMouseDown, 0});
    desktop_->changeScreenParameters();
    EXPECT_FALSE(desktop_->isKeyGrabbed(desktop::GrabbedKey::escape)) << c.name << ": Escape is given back";
    desktop_->pressGrabbedKey(desktop::GrabbedKey::escape);
    mark->dismiss();
    loop_.advanceSeconds(10);
    EXPECT_EQ(dismissals_, 1) << c.name;
  }
}

TEST_F(CoachMarkTest, DismissesItselfWhenItsDurationHasPassed) {
  auto mark = show(kIcon, 8);
  // Just either side of the 8-second duration: at 7.9 s the bubble is up, and at 8.1 s it has
  // dismissed once.
  loop_.advanceSeconds(7.9);
  EXPECT_TRUE(mark->isVisible());
  loop_.advanceSeconds(0.2);
  EXPECT_FALSE(mark->isVisible());
  EXPECT_EQ(dismissals_, 1);
}

TEST_F(CoachMarkTest, AClickAndTheTimeoutTogetherDismissOnce) {
  // A one-second bubble is clicked 1 ms before it expires, dismissed by hand while the click's
  // dismissal is still queued, then run past its timeout. Three routes race here, and only the
  // first may call onDismiss.
  auto mark = show(kIcon, 1);
  loop_.advanceSeconds(0.999);
  desktop_->postLocalEvent({EventType::leftMouseDown, 0});
  mark->dismiss();
  loop_.advanceSeconds(1);
  EXPECT_EQ(dismissals_, 1);
}

TEST_F(CoachMarkTest, WithoutTheGlobalMonitorTheOtherTriggersStillWork) {
  // The desktop refuses the global monitor, so a click elsewhere is never seen; the bubble must
  // still stay up and then expire on its timer.
  desktop_->setGrantsGlobalMonitors(false);
  auto mark = show(kIcon, 8);
  desktop_->postGlobalEvent({EventType::leftMouseDown, 0});
  loop_.runUntilIdle();
  EXPECT_TRUE(mark->isVisible());
  loop_.advanceSeconds(8);
  EXPECT_FALSE(mark->isVisible());
}

TEST_F(CoachMarkTest, TriggersAfterTheControllerIsGoneDoNothing) {
  // Dropping the last pointer destroys the controller. Destruction must release Escape and unhook
  // every trigger without counting as a dismissal.
  auto mark = show(kIcon, 8);
  mark.reset();
  EXPECT_FALSE(desktop_->isKeyGrabbed(desktop::GrabbedKey::escape)) << "Escape is given back";
  desktop_->pressGrabbedKey(desktop::GrabbedKey::escape);
  desktop_->postLocalEvent({EventType::leftMouseDown, 0});
  desktop_->changeScreenParameters();
  loop_.advanceSeconds(9);
  EXPECT_EQ(dismissals_, 0);
}

}  // namespace
}  // namespace orvella
