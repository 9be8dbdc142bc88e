#pragma once
// The Linux desktop through Qt. How the desktop's notions map here:
//
//  screens          QGuiApplication::screens(), primary first; frame = QScreen::geometry(),
//                   visibleFrame = QScreen::availableGeometry(). The "menu bar" is whatever the
//                   desktop reserves at the top edge (a top panel): a desktop whose only panel is
//                   at the bottom shows no menu bar in these terms.
//  main screen      the screen of the window with focus, else the primary screen
//  status item      a QSystemTrayIcon; its icon frame is QSystemTrayIcon::geometry(), which is
//                   empty where the tray does not tell (StatusNotifierItem trays), so the icon
//                   cannot be pointed at there. Clicking the tray icon toggles the panel. The icon
//                   is drawn in the tray's foreground colour where the tray tells it
//                   (_NET_SYSTEM_TRAY_COLORS), else as a light symbol with a dark ring.
//  system tray      QSystemTrayIcon::isSystemTrayAvailable(): a tray on X (the system-tray
//                   selection has an owner) or a StatusNotifierItem host on the session bus
//  icon positions   told by an X tray only: where a StatusNotifierItem host is registered on the
//                   session bus Qt's tray icon is a StatusNotifierItem, whose place only the host
//                   knows (the same test as Qt's, made once)
//  pointer          QCursor::pos() on X; none on Wayland
//  placing windows  the application places its windows on X; a Wayland compositor places them
//  compositing      on X, whether the compositing-manager selection (_NET_WM_CM_Sn) has an owner;
//                   elsewhere (Wayland) always
//  modifier keys    QGuiApplication::queryKeyboardModifiers(); Option is Alt, Command is Meta
//  local monitors   an application event filter: key presses and releases of modifier keys
//                   (flags-changed) and mouse-button presses delivered to this application
//  key grabs        on X a passive grab of the key on the root window, whatever the lock keys
//                   (XGrabKey), its presses taken from Qt's events before Qt looks for a window;
//                   none on Wayland, where no client takes keys from the others
//
// No counterpart (the backend answers "nothing"): the window list of other processes (so no
// full-screen window of another process is ever seen), the menu-bar auto-hide preference,
// camera-housing areas, global (other-application) event monitors, and active-space changes.
//
// Main thread only; construct after the QApplication.
#include <QColor>
#include <QObject>

#include <optional>
#include <vector>

#include "platform/desktop/Desktop.h"

namespace orvella::desktop {

class QtDesktop final : public Desktop {
 public:
  QtDesktop();
  ~QtDesktop() override;

  std::vector<Screen> screens() const override;
  std::optional<Screen> mainScreen() const override;
  std::optional<std::vector<WindowDescription>> onScreenWindows() const override { return std::nullopt; }
  std::optional<PreferenceValue> menuBarAutoHidePreference() const override { return std::nullopt; }
  std::shared_ptr<AppWindow> keyWindow() const override;
  ModifierFlags currentModifierFlags() const override;
  bool hasSystemTray() const override;
  bool compositingActive() const override;
  bool trayTellsIconPositions() const override;
  std::optional<Point> pointerLocation() const override;
  bool placesWindows() const override;
  std::unique_ptr<StatusItem> makeStatusItem(const QString& title, const QString& symbol) override;
  void activateApplication() override;
  // The X tray's foreground colour, where the tray publishes its colours.
  static std::optional<QColor> trayForegroundColor();

  QRect toNative(const Rect& r) const override;
  Rect fromNative(const QRect& r) const override;

 protected:
  bool grantsGlobalMonitors() const override { return false; }
  bool grabKey(GrabbedKey key) override;
  void ungrabKey(GrabbedKey key) override;

 private:
  class EventFilter;
  friend class EventFilter;
  class GrabbedKeyFilter;
  friend class GrabbedKeyFilter;
  void watchScreen(QObject* screen);

  // The X keycodes and root windows of the grabbed Escape key.
  struct XKeyGrab {
    std::vector<std::uint8_t> keycodes;
    std::vector<std::uint32_t> roots;
  };

  std::unique_ptr<EventFilter> filter_;
  std::unique_ptr<GrabbedKeyFilter> keyFilter_;
  std::optional<XKeyGrab> escapeGrab_;
  mutable std::optional<bool> statusNotifierHost_;
  QObject screenWatch_;  // context of the screen-change connections
};

}  // namespace orvella::desktop
