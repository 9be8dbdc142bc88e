#pragma once
// The window that a status item opens. Two kinds:
//  - under a tray icon (the usual kind): borderless, floating above ordinary windows, out of the
//    task bar, drawn as a rounded panel, closed on Escape and when it loses activation, as a
//    menu-bar panel is. It closes on a loss of activation only after it has been activated once
//    since it was shown, and never in its first moments on screen (kSettleSeconds): window
//    managers activate a new window late and sometimes take the activation back once in between.
//    A loss in those moments is looked at again when they are over.
//  - on a desktop without a tray (window mode): an ordinary decorated window titled with the
//    status item's title, which stays open until the user closes it.
// Both kinds take the size their content asks for and keep it: their smallest and largest sizes
// are that size, which tells tiling compositors (sway, i3) to float the window rather than
// stretch it over the workspace.
// Without a compositing manager the rounded panel cuts its corners out with a window mask, so
// they do not show black.
//
// Main thread only.
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include "platform/runtime/Dispatch.h"

namespace orvella::desktop {

class PanelWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kSettleSeconds = 0.5;
  static constexpr double kCornerRadius = 10;

  explicit PanelWindow(bool windowMode = false);
  ~PanelWindow() override;

  bool isWindowMode() const { return windowMode_; }
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  // Milliseconds since the panel last closed because it lost activation; -1 when it never did.
  qint64 msSinceDeactivationClose() const;
  // Whether the rounded panel cuts its shape out with a mask (no compositor draws transparency).
  void setShapeMasked(bool masked);
  bool isShapeMasked() const { return shapeMasked_; }

 signals:
  void shown();
  void hidden();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void activationLost();
  void applyShape();

  const bool windowMode_;
  QPointer<QWidget> content_;
  QElapsedTimer deactivationClose_;
  bool shapeMasked_ = false;
  bool active_ = false;
  bool activatedSinceShown_ = false;
  rt::TimePoint shownAt_{};
  rt::WorkItemPtr recheck_;
};

}  // namespace orvella::desktop
