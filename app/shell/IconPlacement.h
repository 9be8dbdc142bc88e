#pragma once
// Where the application's menu-bar icon is, as far as the onboarding cares:
//   pointable                  visible; iconFrame (global coordinates) on `screen`
//   menuBarHidden              the main screen shows no menu bar (on Linux: no panel at any
//                              edge) and nothing explains it; autoHide is the user's auto-hide
//                              preference as read
//   menuBarHiddenByFullScreen  another process's window covers the main screen
//   notPointable               the menu bar is shown but the icon cannot be found where it
//                              should be
//   trayKeepsPosition          the tray shows the icon but does not tell where (StatusNotifierItem
//                              trays): nothing can be pointed at, and nothing is known to be hidden
//   noTray                     the desktop has no tray at all: the panel is a window of its own
// Two placements are equal when their case is, and for pointable their frames and screens (the
// same display), for menuBarHidden their autoHide flags. Only that comparison reads autoHide.
#include "platform/desktop/Screen.h"

namespace orvella::MenuBarLocator {

class IconPlacement {
 public:
  enum class Kind { pointable, menuBarHidden, menuBarHiddenByFullScreen, notPointable, trayKeepsPosition, noTray };

  static IconPlacement pointable(desktop::Rect iconFrame, desktop::Screen screen) {
    IconPlacement p(Kind::pointable);
    p.iconFrame_ = iconFrame;
    p.screen_ = std::move(screen);
    return p;
  }
  static IconPlacement menuBarHidden(bool autoHide) {
    IconPlacement p(Kind::menuBarHidden);
    p.autoHide_ = autoHide;
    return p;
  }
  static IconPlacement menuBarHiddenByFullScreen() { return IconPlacement(Kind::menuBarHiddenByFullScreen); }
  static IconPlacement notPointable() { return IconPlacement(Kind::notPointable); }
  static IconPlacement trayKeepsPosition() { return IconPlacement(Kind::trayKeepsPosition); }
  static IconPlacement noTray() { return IconPlacement(Kind::noTray); }

  Kind kind() const { return kind_; }
  // Meaningful for pointable only.
  const desktop::Rect& iconFrame() const { return iconFrame_; }
  const desktop::Screen& screen() const { return screen_; }
  // Meaningful for menuBarHidden only.
  bool autoHide() const { return autoHide_; }

  friend bool operator==(const IconPlacement& a, const IconPlacement& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::pointable: return a.iconFrame_ == b.iconFrame_ && a.screen_.isSameDisplay(b.screen_);
      case Kind::menuBarHidden: return a.autoHide_ == b.autoHide_;
      default: return true;
    }
  }

 private:
  explicit IconPlacement(Kind kind) : kind_(kind) {}
  Kind kind_;
  desktop::Rect iconFrame_;
  desktop::Screen screen_;
  bool autoHide_ = false;
};

}  // namespace orvella::MenuBarLocator
