#pragma once
// Window stacking levels by key, with the desktop's conventional values: ordinary windows at 0,
// floating windows at 3, the main menu at 24. On Linux only "above ordinary windows or not" has a
// counterpart (a stays-on-top window); applyWindowLevel() maps a level onto a Qt widget.
class QWidget;

namespace orvella::desktop {

enum class WindowLevelKey { normal, floating, mainMenu, statusItem, popUpMenu };

constexpr int windowLevel(WindowLevelKey key) {
  switch (key) {
    case WindowLevelKey::normal: return 0;
    case WindowLevelKey::floating: return 3;
    case WindowLevelKey::mainMenu: return 24;
    case WindowLevelKey::statusItem: return 25;
    case WindowLevelKey::popUpMenu: return 101;
  }
  return 0;
}

// Sets or clears the stays-on-top hint; call before the widget is shown.
void applyWindowLevel(QWidget& window, int level);

}  // namespace orvella::desktop
