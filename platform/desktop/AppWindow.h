#pragma once
// A window of this application as the desktop lists it. The status item's icon and its panel are
// listed with their role, so that code can find them without knowing how a backend realises them.
// Main thread only.
#include "platform/desktop/Rect.h"

namespace orvella::desktop {

enum class WindowRole {
  statusItem,     // the window that carries the status item's icon in the menu bar
  menuBarPanel,   // the panel window the status item opens
  other,
};

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual WindowRole role() const = 0;
  virtual Rect frame() const = 0;  // global coordinates
  virtual bool isVisible() const = 0;
  virtual void orderOut() = 0;
  // Clicks the first button of the window's content, as a user would; false when it has none.
  // The status item's button toggles its panel.
  virtual bool clickFirstButton() = 0;
};

}  // namespace orvella::desktop
