#pragma once
// The coach mark: a small dark bubble just below the menu-bar icon, its arrow pointing up at the
// icon, saying that the application lives there. A borderless panel one level above the main
// menu that never takes focus and lets clicks through to whatever lies below. It dismisses itself
// on the first mouse-down anywhere (in this application or, where the desktop reports them, in
// others), on any change of the screen configuration, or when its duration has passed.
//
// create() builds, places and arms it but does not show it; the owner shows it with
// orderFrontRegardless() and keeps it alive (the triggers hold it weakly). onDismiss runs at most
// once. Main thread only.
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop/Desktop.h"
#include "platform/runtime/Dispatch.h"

class QWidget;

namespace orvella {

class CoachMarkPanel;

class CoachMarkController : public std::enable_shared_from_this<CoachMarkController> {
 public:
  static std::shared_ptr<CoachMarkController> create(const desktop::Rect& iconFrame, const desktop::Screen& screen,
                                                     double durationSeconds);
  ~CoachMarkController();
  CoachMarkController(const CoachMarkController&) = delete;
  CoachMarkController& operator=(const CoachMarkController&) = delete;

  void orderFrontRegardless();
  // Hides the bubble and removes its triggers; any number of calls.
  void dismiss();
  void setOnDismiss(std::function<void()> callback) { onDismiss_ = std::move(callback); }

  bool isVisible() const;
  // The bubble's frame in global coordinates, its arrow included.
  desktop::Rect frame() const { return frame_; }
  // The icon's centre in the bubble (before clamping) and where the arrow's tip is drawn.
  double arrowX() const;
  double arrowTipX() const;
  QWidget* panelWidget() const;

  // Width and whole height (arrow included) of the bubble for its text.
  static QSizeF bubbleSize();

 private:
  CoachMarkController(const desktop::Rect& iconFrame, const desktop::Screen& screen);
  void installDismissTriggers(double durationSeconds);
  void dismissFromNotification() { dismiss(); }

  desktop::Desktop& desktop_;
  std::unique_ptr<CoachMarkPanel> panel_;
  desktop::Rect frame_;
  std::optional<desktop::MonitorToken> globalMonitor_;
  std::optional<desktop::MonitorToken> localMonitor_;
  std::optional<desktop::ObserverToken> screenObserver_;
  rt::WorkItemPtr timeoutTask_;
  std::function<void()> onDismiss_;
};

}  // namespace orvella
