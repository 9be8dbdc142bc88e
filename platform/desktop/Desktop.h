#pragma once
// The desktop as this application sees it: displays, the window server's list of on-screen
// windows, this application's own windows, the menu-bar auto-hide preference, modifier keys,
// event monitors, screen-configuration and space-change notifications, and the status item.
//
// Two backends: SimulatedDesktop (tests and runs without a display; every fact is set by its
// owner and every event is delivered when its owner posts it) and QtDesktop (a Linux desktop
// through Qt; what it cannot know is listed in QtDesktop.h).
//
// Geometry is in global coordinates with y upwards (Rect.h); toNative()/fromNative() convert to
// Qt's coordinates for placing widgets.
//
// Threads: main thread only. Monitor and observer callbacks run on the main thread, one at a
// time; a callback may add or remove monitors and observers, including its own.
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop/AppWindow.h"
#include "platform/desktop/DesktopEvent.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/WindowDescription.h"

namespace orvella::desktop {

class StatusItem;

using MonitorToken = std::uint64_t;
using ObserverToken = std::uint64_t;
// The keys an application may take from the whole desktop for a while (addKeyGrab).
enum class GrabbedKey : std::uint8_t { escape };
// A value of the global preferences domain, as stored (a Boolean flag may be stored as anything).
using PreferenceValue = std::variant<bool, std::int64_t, double, std::string>;

class Desktop {
 public:
  using LocalHandler = std::function<std::optional<DesktopEvent>(const DesktopEvent&)>;
  using GlobalHandler = std::function<void(const DesktopEvent&)>;
  using Notification = std::function<void()>;

  Desktop();
  virtual ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The process's desktop; a SimulatedDesktop with its standard scene until one is installed.
  static Desktop& current();
  static void setCurrent(std::shared_ptr<Desktop> desktop);

  // Displays in order; the first is the primary display (origin 0,0).
  virtual std::vector<Screen> screens() const = 0;
  // The display the user works on; the first display when the backend cannot tell.
  virtual std::optional<Screen> mainScreen() const;

  // The on-screen windows of every process, desktop elements excluded; none when the window
  // server gives no list.
  virtual std::optional<std::vector<WindowDescription>> onScreenWindows() const = 0;
  virtual std::int64_t processIdentifier() const;

  // The user's menu-bar auto-hide preference as stored; none when it is not set.
  virtual std::optional<PreferenceValue> menuBarAutoHidePreference() const = 0;

  // This application's windows in order, status items first; and the window with keyboard focus.
  std::vector<std::shared_ptr<AppWindow>> applicationWindows() const;
  virtual std::shared_ptr<AppWindow> keyWindow() const = 0;

  virtual ModifierFlags currentModifierFlags() const = 0;

  // Local monitors see this application's events and may pass them on (return the event) or
  // swallow them (return none). Global monitors see other applications' events and cannot change
  // them; a backend that cannot observe them grants none.
  std::optional<MonitorToken> addLocalMonitor(EventMask mask, LocalHandler handler);
  std::optional<MonitorToken> addGlobalMonitor(EventMask mask, GlobalHandler handler);
  void removeMonitor(MonitorToken token);

  // Takes `key` from every application until the grab is removed: its presses run `handler` and
  // reach no window, whichever has the keyboard focus. For a window that shows without the
  // keyboard focus and goes on that key (the coach mark on Escape). None where the desktop grants
  // no such grab (Wayland) or another application holds the key.
  std::optional<MonitorToken> addKeyGrab(GrabbedKey key, Notification handler);
  void removeKeyGrab(MonitorToken token);

  // Screen configuration changed (a display added or removed, a resolution or arrangement changed).
  ObserverToken observeScreenParameters(Notification callback);
  // The active space (virtual desktop) changed.
  ObserverToken observeActiveSpace(Notification callback);
  void removeObserver(ObserverToken token);

  // Whether the desktop has a system tray (status area) to show the status item's icon in. Without
  // one the status item's panel is an ordinary window of its own (StatusItem::isWindowMode()).
  virtual bool hasSystemTray() const { return true; }
  // Whether this application's status item shows its icon in a tray: it was made while the
  // desktop had one (it is not in window mode) and the desktop still has one.
  bool showsStatusItemIcon() const;
  // Whether the tray tells where its icons are. StatusNotifierItem trays (KDE's, Ubuntu's, sway's
  // bar) keep that to themselves: there the status item's icon frame stays empty.
  virtual bool trayTellsIconPositions() const { return true; }
  // Where the pointer is, in global coordinates; none where the platform does not tell (Wayland
  // tells a client only while the pointer is over one of its own windows).
  virtual std::optional<Point> pointerLocation() const { return std::nullopt; }
  // Whether the application places its own windows. A Wayland compositor places every window
  // itself: a window's position there is only a wish that is not sent.
  virtual bool placesWindows() const { return true; }
  // Whether a compositing manager draws windows' transparency. Without one a window's transparent
  // pixels show black, so a window that is not a rectangle cuts its shape out with a mask.
  virtual bool compositingActive() const { return true; }

  // The application's status item with its icon and panel window. The item stays listed among the
  // application's windows while it exists.
  virtual std::unique_ptr<StatusItem> makeStatusItem(const QString& title, const QString& symbol) = 0;

  // Brings this application to the front.
  virtual void activateApplication() {}

  virtual QRect toNative(const Rect& r) const;
  virtual Rect fromNative(const QRect& r) const;

  // Called by StatusItem.
  void registerStatusItem(StatusItem* item);
  void unregisterStatusItem(StatusItem* item);

 protected:
  virtual bool grantsGlobalMonitors() const = 0;
  // This application's windows other than the status items'.
  virtual std::vector<std::shared_ptr<AppWindow>> otherWindows() const { return {}; }

  // Takes the key from the desktop, or gives it back; made once for any number of grabs of it.
  virtual bool grabKey(GrabbedKey) { return false; }
  virtual void ungrabKey(GrabbedKey) {}

  // Backends deliver events and notifications through these.
  void dispatchGrabbedKey(GrabbedKey key);
  std::optional<DesktopEvent> dispatchLocal(const DesktopEvent& event);
  void dispatchGlobal(const DesktopEvent& event);
  void notifyScreenParameters();
  void notifyActiveSpace();
  bool hasLocalMonitors() const;

 private:
  struct Monitor;
  struct Observer;
  struct KeyGrab;
  std::vector<std::shared_ptr<Monitor>> monitors_;
  std::vector<std::shared_ptr<KeyGrab>> keyGrabs_;
  std::vector<std::shared_ptr<Observer>> observers_;
  std::vector<StatusItem*> statusItems_;
  std::uint64_t nextToken_ = 1;
  void notify(int kind);
};

}  // namespace orvella::desktop
