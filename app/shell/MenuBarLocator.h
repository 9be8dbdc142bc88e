#pragma once
// Finds the application's menu-bar icon and tells whether it can be pointed at, for the
// onboarding. Reads the current desktop (desktop::Desktop::current()) afresh on every call and
// keeps no state.
//
// On Linux the "menu bar" is any panel the desktop reserves room for, at any edge of a display
// (Screen::reservedBand): a tray at the top, at the bottom or at a side is pointed at where it is.
// A desktop without a tray at all answers noTray at once, and a tray that does not tell where its
// icons are (StatusNotifierItem) trayKeepsPosition, without waiting: its panel may be in plain view
// or auto-hidden, and no answer that says more would be true.
//
// Main thread only. locate() and resolvePlacement() report through a completion on the main
// thread: at once when nothing needs waiting for, otherwise after polling every 50 ms through the
// main queue, during which other main-thread work runs on.
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/IconPlacement.h"
#include "platform/desktop/AppWindow.h"
#include "platform/desktop/Screen.h"

namespace orvella::MenuBarLocator {

// The screen that holds the rectangle's midpoint, else the first one it intersects.
std::optional<desktop::Screen> screenContaining(const desktop::Rect& rect);
// The window of the application's status item, when it is on a shown menu bar or panel.
std::shared_ptr<desktop::AppWindow> statusItemWindow();
// Whether an ordinary window of another process is (within a point) as large as the screen.
bool fullScreenAppCovers(const desktop::Screen& screen);
// The part of the screen's top edge that a camera housing takes, on screens that have one.
std::optional<desktop::Rect> notchBand(const desktop::Screen& screen);

// Waits up to `timeoutSeconds` for the status item's window, then tries once more.
void locate(double timeoutSeconds, std::function<void(std::shared_ptr<desktop::AppWindow>)> completion);
// The panel (menu bar, task bar) at whose edge the icon sits: the reserved band it lies in, else
// the screen edge nearest to it.
desktop::Edge edgeOf(const desktop::Rect& iconFrame, const desktop::Screen& screen);
// Classifies the icon's placement; waits up to 2 s for the icon when the menu bar is shown.
void resolvePlacement(std::function<void(IconPlacement)> completion);

}  // namespace orvella::MenuBarLocator
