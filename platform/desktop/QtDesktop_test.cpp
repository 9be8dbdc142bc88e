/*
 * Runs QtDesktop against the Qt application the test binary starts, checking what the backend
 * reports and how Qt events reach local monitors. It checks three things: screen geometry
 * converted into the desktop's y-up global coordinates, modifier and mouse events as they reach
 * local monitors, and a status item's two application windows on a platform without a tray. Each
 * test builds its own QtDesktop, so monitors and status items do not carry over between tests.
 */
#include "platform/desktop/QtDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "platform/desktop/StatusItem.h"

namespace orvella::desktop {
namespace {

// Counts key presses that reach the focus widget, so a test can tell whether a local monitor
// swallowed the event.
class KeyCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++presses; }
};

TEST(QtDesktopTest, DescribesQtsScreensInGlobalCoordinates) {
  QtDesktop desktop;
  auto screens = desktop.screens();
  ASSERT_FALSE(screens.empty());
  QScreen* primary = QGuiApplication::primaryScreen();
  EXPECT_EQ(screens[0].id, primary->name().toStdString());
  // Global coordinates put the origin at the primary screen's bottom-left corner, so the primary's
  // frame starts at 0, 0.
  EXPECT_EQ(screens[0].frame.x, 0);
  EXPECT_EQ(screens[0].frame.y, 0);
  EXPECT_EQ(screens[0].frame.width, primary->geometry().width());
  // Converting the visible frame back to Qt coordinates must give the available geometry exactly.
  EXPECT_EQ(desktop.toNative(screens[0].visibleFrame), primary->availableGeometry());
  EXPECT_FALSE(desktop.onScreenWindows());
  EXPECT_FALSE(desktop.menuBarAutoHidePreference());
}

TEST(QtDesktopTest, ModifierKeyEventsReachLocalMonitorsAsFlagsChanged) {
  QtDesktop desktop;
  std::vector<DesktopEvent> seen;
  bool swallow = false;
  desktop.addLocalMonitor(EventMasks::flagsChanged, [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
    seen.push_back(e);
    if (swallow) return std::nullopt;
    return e;
  });
  KeyCounter window;
  window.setFocusPolicy(Qt::StrongFocus);
  window.show();
  window.setFocus();
  QWindow* handle = window.windowHandle();
  ASSERT_TRUE(handle);

  // As the platform sends them: a modifier key's own event carries the state before it.
  QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &altDown);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, "a");
  QCoreApplication::sendEvent(handle, &letter);  // not a modifier: no flags-changed
  QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
  QCoreApplication::sendEvent(handle, &altUp);

  // Only the two Alt events count: the letter is not a modifier key. The flags are the state after
  // each key, not the state the event carried: the press came with NoModifier yet shows option
  // set, and the release came with AltModifier yet shows option cleared.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].modifierFlags & Modifiers::option, Modifiers::option);
  EXPECT_EQ(seen[1].modifierFlags & Modifiers::option, 0u);

  const int delivered = window.presses;
  EXPECT_GT(delivered, 0);  // passed on to the focus widget
  // From here the monitor returns nothing, so the Shift press must stop before the focus widget
  // and the press count must not change.
  swallow = true;
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &shift);
  EXPECT_EQ(window.presses, delivered);
}

TEST(QtDesktopTest, MouseDownsReachLocalMonitorsOncePerClick) {
  QtDesktop desktop;
  std::vector<EventType> seen;
  desktop.addLocalMonitor(EventMasks::anyMouseDown, [&](const DesktopEvent& e) -> std::optional<DesktopEvent> {
    seen.push_back(e.type);
    return e;
  });
  QWidget window;
  window.resize(100, 100);
  window.show();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(window.windowHandle(), &press);
  // One press sent to the window's handle must be reported exactly once, typed as a right-button
  // down.
  EXPECT_EQ(seen, (std::vector<EventType>{EventType::rightMouseDown}));
}

TEST(QtDesktopTest, StatusItemWithoutATrayHasNoIconFrameButStillOpensItsPanel) {
  QtDesktop desktop;
  auto item = desktop.makeStatusItem("Orvella", "video.badge.waveform");
  item->setContent(new QWidget);
  auto windows = desktop.applicationWindows();
  // The status item adds two windows: the icon window at index 0 and the panel window at index 1.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_FALSE(windows[0]->isVisible());  // the offscreen platform has no tray
  // Clicking the icon window calls togglePanel, and with the panel hidden and no recent close this
  // opens it.
  EXPECT_TRUE(windows[0]->clickFirstButton());
  EXPECT_TRUE(item->isPanelShown());
  // Ordering out the panel window closes the item's panel.
  windows[1]->orderOut();
  EXPECT_FALSE(item->isPanelShown());
}

}  // namespace
}  // namespace orvella::desktop
