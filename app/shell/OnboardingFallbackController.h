#pragma once
// The small floating window that the onboarding opens when it cannot point at the menu-bar icon:
// the application's icon, a title and hint, the steps that bring the icon into view, and either
// "Not Now" / "Show Me" (Escape / Return; "Show Me" closes the window, then runs the callback) or
// only "Got It" (Return; Escape closes the window too). 420 points wide, above ordinary windows, with no visible title; dragged
// by its background. The window's own close box only hides the window.
//
// One controller per process, reused by every show(). A window from an earlier show() that is
// still open stays open; the controller only lets go of it (it is deleted when closed).
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/shell/IconPlacement.h"


namespace orvella {

class OnboardingFallbackController final : public QObject {
  Q_OBJECT

 public:
  OnboardingFallbackController();
  ~OnboardingFallbackController() override;

  void show(const MenuBarLocator::IconPlacement& placement, std::function<void()> onShowMe);
  void close();

  // The window that the last show() opened; none after close().
  QWidget* window() const { return window_; }

 private:
  QPointer<QWidget> window_;
  std::function<void()> onShowMe_;
};

}  // namespace orvella
