#pragma once
// The coach mark: a small dark bubble just below the menu-bar icon, its arrow pointing up at the
// icon, saying that the application lives there. An icon in a panel at another edge of the screen
// (a Linux task bar at the bottom or a side) gets the bubble on the screen's side of it, the arrow
// pointing down, left or right at the icon and the headline saying where ("Orvella is down here",
// "Orvella is over here"). A borderless panel one level above the main
// menu that never takes focus and lets clicks through to whatever lies below. It dismisses itself
// on the first mouse-down anywhere (in this application or, where the desktop reports them, in
// others), on Escape whichever window has the keyboard (the key is taken from the desktop while
// the bubble shows, where the desktop allows it: on X), on any change of the screen
// configuration, or when its duration has passed.
//
// create() builds, places and arms it but does not show it; the owner shows it with
// orderFrontRegardless() and keeps it alive (the triggers hold it weakly). onDismiss runs at most
// once. Without a compositing manager the bubble cuts its outline out with a window mask, so the
// rectangle around it does not show black. Main thread only.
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
  // The screen edge whose panel holds the icon; the arrow points towards it.
  desktop::Edge edge() const { return edge_; }
  // Along the bubble's side that faces the icon (x for a panel at the top or bottom, y from the
  // bubble's top for one at a side): the icon's centre (before clamping), and where the arrow's
  // tip is drawn.
  double arrowX() const;
  double arrowTipX() const;
  QString headline() const;
  QWidget* panelWidget() const;

  // Width and whole height (arrow included) of the bubble for its text, under a top panel.
  static QSizeF bubbleSize();

 private:
  CoachMarkController(const desktop::Rect& iconFrame, const desktop::Screen& screen);
  void installDismissTriggers(double durationSeconds);
  void dismissFromNotification() { dismiss(); }

  desktop::Desktop& desktop_;
  std::unique_ptr<CoachMarkPanel> panel_;
  desktop::Rect frame_;
  desktop::Edge edge_ = desktop::Edge::top;
  std::optional<desktop::MonitorToken> globalMonitor_;
  std::optional<desktop::MonitorToken> localMonitor_;
  std::optional<desktop::MonitorToken> escapeKey_;
  std::optional<desktop::ObserverToken> screenObserver_;
  rt::WorkItemPtr timeoutTask_;
  std::function<void()> onDismiss_;
};

}  // namespace orvella
