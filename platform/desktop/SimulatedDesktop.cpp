/*
 * Holds the simulated desktop's out-of-line parts: a ready-made scene, a helper that builds a
 * screen from a frame and a menu-bar height, event posting and the choice of main screen. Its
 * status items read their icon frame from the desktop, so the owner moves them by setting a new
 * frame.
 */
#include "platform/desktop/SimulatedDesktop.h"

#include "platform/desktop/StatusItem.h"

namespace orvella::desktop {
namespace {

class SimulatedStatusItem final : public StatusItem {
 public:
  SimulatedStatusItem(SimulatedDesktop& desktop, const QString& title, const QString& symbol)
      : StatusItem(desktop, title, symbol), simulated_(desktop) {}
  // Read at each call, so a later setStatusItemFrame moves items that already exist.
  Rect iconFrame() const override { return simulated_.statusItemFrame(); }

 private:
  SimulatedDesktop& simulated_;
};

}  // namespace

std::shared_ptr<SimulatedDesktop> SimulatedDesktop::withStandardScene() {
  auto desktop = std::make_shared<SimulatedDesktop>();
  desktop->setScreens({makeScreen("Built-in Display", {0, 0, 1440, 900}, 24)});
  desktop->setStatusItemFrame({1180, 876, 28, 24});
  return desktop;
}

Screen SimulatedDesktop::makeScreen(std::string id, Rect frame, double menuBarHeight, double notchWidth) {
  Screen s;
  s.id = std::move(id);
  s.frame = frame;
  // With y growing upwards, the menu bar comes off the top while the bottom stays. For example,
  // {0, 0, 1440, 900} with 24 gives a visible frame of {0, 0, 1440, 876}.
  s.visibleFrame = {frame.x, frame.y, frame.width, frame.height - menuBarHeight};
  if (notchWidth > 0) {
    // The strips flank a centred notch. A 1440 frame with a 200 notch gives two 620-wide strips,
    // the right one starting at x 820.
    const double half = (frame.width - notchWidth) / 2;
    s.auxiliaryTopLeftArea = Rect{frame.x, frame.maxY() - menuBarHeight, half, menuBarHeight};
    s.auxiliaryTopRightArea = Rect{frame.x + half + notchWidth, frame.maxY() - menuBarHeight, half, menuBarHeight};
  }
  return s;
}

std::optional<DesktopEvent> SimulatedDesktop::postLocalEvent(const DesktopEvent& event) {
  // The flags are stored before dispatch, so monitors that read currentModifierFlags see the new
  // state.
  if (event.type == EventType::flagsChanged) modifiers_ = event.modifierFlags;
  return dispatchLocal(event);
}

std::optional<Screen> SimulatedDesktop::mainScreen() const {
  // An index past the current screen list falls back to the base class's choice.
  if (mainIndex_ && *mainIndex_ < screens_.size()) return screens_[*mainIndex_];
  return Desktop::mainScreen();
}

std::unique_ptr<StatusItem> SimulatedDesktop::makeStatusItem(const QString& title, const QString& symbol) {
  return std::make_unique<SimulatedStatusItem>(*this, title, symbol);
}

}  // namespace orvella::desktop
