#pragma once
// A desktop whose every fact is set by its owner: displays (with or without a menu bar, with or
// without a camera housing), the window server's list (for example a full-screen window of another
// process), the auto-hide preference, the modifier keys, this application's extra windows and key
// window. Events and notifications are delivered when the owner posts them, on the calling thread.
// Used by tests and by runs without a display. Main thread only.
#include <array>
#include <optional>
#include <vector>

#include "platform/desktop/Desktop.h"

namespace orvella::desktop {

class SimulatedDesktop final : public Desktop {
 public:
  SimulatedDesktop() = default;

  // One 1440 x 900 display with a 24-point menu bar, and the status item's icon at the right of
  // the bar, as a desktop without surprises.
  static std::shared_ptr<SimulatedDesktop> withStandardScene();

  // Helpers for describing displays: frame and menu-bar height (and optional notch width).
  static Screen makeScreen(std::string id, Rect frame, double menuBarHeight, double notchWidth = 0);

  // --- facts
  void setScreens(std::vector<Screen> screens) { screens_ = std::move(screens); }
  void setMainScreenIndex(std::optional<std::size_t> index) { mainIndex_ = index; }
  void setWindowList(std::optional<std::vector<WindowDescription>> list) { windowList_ = std::move(list); }
  void setProcessIdentifier(std::int64_t pid) { pid_ = pid; }
  void setMenuBarAutoHidePreference(std::optional<PreferenceValue> v) { autoHide_ = std::move(v); }
  void setModifierFlags(ModifierFlags flags) { modifiers_ = flags; }
  void setGrantsGlobalMonitors(bool grants) { grantsGlobal_ = grants; }
  // Whether key grabs are granted (none on Wayland, or when another application holds the key).
  void setGrantsKeyGrabs(bool grants) { grantsKeyGrabs_ = grants; }
  void setKeyWindow(std::shared_ptr<AppWindow> w) { keyWindow_ = std::move(w); }
  void addOtherWindow(std::shared_ptr<AppWindow> w) { others_.push_back(std::move(w)); }
  // Where status items made from now on (and the existing ones) show their icon; empty: nowhere.
  void setStatusItemFrame(Rect frame) { statusItemFrame_ = frame; }
  Rect statusItemFrame() const { return statusItemFrame_; }
  // A desktop without a tray: status items made from now on open their panel as a window.
  void setHasSystemTray(bool has) { hasTray_ = has; }
  void setCompositingActive(bool active) { compositing_ = active; }
  // A StatusNotifierItem tray: it shows the icon but never says where (set no status-item frame).
  void setTrayTellsIconPositions(bool tells) { trayTellsPositions_ = tells; }
  void setPointerLocation(std::optional<Point> p) { pointer_ = p; }
  // A compositor that places every window itself (Wayland).
  void setPlacesWindows(bool places) { placesWindows_ = places; }

  // --- events: the modifier flags change with a flags-changed event
  // This application's event; returns what the local monitors let through.
  std::optional<DesktopEvent> postLocalEvent(const DesktopEvent& event);
  // Another application's event.
  void postGlobalEvent(const DesktopEvent& event) { dispatchGlobal(event); }
  // A press of a key while this application holds it (it reaches no window).
  void pressGrabbedKey(GrabbedKey key) {
    if (isKeyGrabbed(key)) dispatchGrabbedKey(key);
  }
  // Whether the application holds the key now.
  bool isKeyGrabbed(GrabbedKey key) const { return grabbed_[static_cast<std::size_t>(key)]; }
  void changeScreenParameters() { notifyScreenParameters(); }
  void changeActiveSpace() { notifyActiveSpace(); }

  int activationCount() const { return activations_; }

  // --- Desktop
  std::vector<Screen> screens() const override { return screens_; }
  std::optional<Screen> mainScreen() const override;
  std::optional<std::vector<WindowDescription>> onScreenWindows() const override { return windowList_; }
  std::int64_t processIdentifier() const override { return pid_; }
  std::optional<PreferenceValue> menuBarAutoHidePreference() const override { return autoHide_; }
  std::shared_ptr<AppWindow> keyWindow() const override { return keyWindow_; }
  ModifierFlags currentModifierFlags() const override { return modifiers_; }
  bool hasSystemTray() const override { return hasTray_; }
  bool compositingActive() const override { return compositing_; }
  bool trayTellsIconPositions() const override { return trayTellsPositions_; }
  std::optional<Point> pointerLocation() const override { return pointer_; }
  bool placesWindows() const override { return placesWindows_; }
  std::unique_ptr<StatusItem> makeStatusItem(const QString& title, const QString& symbol) override;
  void activateApplication() override { ++activations_; }

 protected:
  bool grantsGlobalMonitors() const override { return grantsGlobal_; }
  bool grabKey(GrabbedKey key) override {
    if (grantsKeyGrabs_) grabbed_[static_cast<std::size_t>(key)] = true;
    return grantsKeyGrabs_;
  }
  void ungrabKey(GrabbedKey key) override { grabbed_[static_cast<std::size_t>(key)] = false; }
  std::vector<std::shared_ptr<AppWindow>> otherWindows() const override { return others_; }

 private:
  std::vector<Screen> screens_;
  std::optional<std::size_t> mainIndex_;
  std::optional<std::vector<WindowDescription>> windowList_ = std::vector<WindowDescription>{};
  std::int64_t pid_ = 4242;
  std::optional<PreferenceValue> autoHide_;
  ModifierFlags modifiers_ = 0;
  bool grantsGlobal_ = true;
  bool grantsKeyGrabs_ = true;
  std::array<bool, 1> grabbed_{};
  std::shared_ptr<AppWindow> keyWindow_;
  std::vector<std::shared_ptr<AppWindow>> others_;
  Rect statusItemFrame_;
  bool hasTray_ = true;
  bool compositing_ = true;
  bool trayTellsPositions_ = true;
  std::optional<Point> pointer_;
  bool placesWindows_ = true;
  int activations_ = 0;
};

}  // namespace orvella::desktop
