#include "app/shell/MenuBarOnboarding.h"

#include <optional>

#include "app/shell/CoachMarkController.h"
#include "app/shell/MenuBarLocator.h"
#include "app/shell/OnboardingFallbackController.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/Desktop.h"
#include "platform/runtime/Dispatch.h"

namespace orvella::MenuBarOnboarding {

using MenuBarLocator::IconPlacement;

namespace {

// Kept for the life of the process and never torn down: windows must not outlive the
// application object in static destruction.
struct State {
  std::shared_ptr<CoachMarkController> coachMark;
  std::unique_ptr<OnboardingFallbackController> fallback;
  std::optional<desktop::ObserverToken> spaceChangeObserver;
};

State& state() {
  static State* s = new State;
  return *s;
}

void run();

void startPass() {
  rt::DispatchQueue::main().async([] { run(); });
}

void stopWaitingForMenuBar() {
  if (state().spaceChangeObserver) desktop::Desktop::current().removeObserver(*state().spaceChangeObserver);
  state().spaceChangeObserver.reset();
}

void handleSpaceChange() {
  desktop::Desktop& desk = desktop::Desktop::current();
  const auto screen = desk.mainScreen();
  if (!screen) return;  // keep waiting
  if (!screen->reservesAnEdge() && MenuBarLocator::fullScreenAppCovers(*screen)) return;
  stopWaitingForMenuBar();
  startPass();
}

void waitForMenuBarThenRetry() {
  if (state().spaceChangeObserver) return;  // one wait at a time
  state().spaceChangeObserver = desktop::Desktop::current().observeActiveSpace(
      [] { rt::DispatchQueue::main().async([] { handleSpaceChange(); }); });
}

// Closes the open panel: a click on the status item closes it, as the user's own click would.
void dismissMenuBarPanel() {
  desktop::Desktop& desk = desktop::Desktop::current();
  const auto windows = desk.applicationWindows();
  std::vector<std::shared_ptr<desktop::AppWindow>> panels;
  for (const auto& w : windows) {
    if (w->role() == desktop::WindowRole::menuBarPanel && w->isVisible()) panels.push_back(w);
  }
  // The click toggles the panel, so it is made only while a panel is open to be closed.
  if (!panels.empty()) {
    if (auto item = MenuBarLocator::statusItemWindow(); item && item->clickFirstButton()) return;
  }
  if (panels.empty()) {
    if (auto key = desk.keyWindow()) panels.push_back(std::move(key));
  }
  for (const auto& w : panels) w->orderOut();
}

void act(const IconPlacement& placement) {
  if (placement.kind() != IconPlacement::Kind::menuBarHiddenByFullScreen) stopWaitingForMenuBar();
  if (auto earlier = state().coachMark) earlier->dismiss();  // holds it through its own callback
  state().coachMark.reset();

  switch (placement.kind()) {
    case IconPlacement::Kind::pointable: {
      if (state().fallback) state().fallback->close();
      auto mark = CoachMarkController::create(placement.iconFrame(), placement.screen(), kCoachMarkSeconds);
      state().coachMark = mark;
      mark->setOnDismiss([] { state().coachMark.reset(); });
      mark->orderFrontRegardless();  // the application is not activated
      break;
    }
    case IconPlacement::Kind::menuBarHidden:
      if (!state().fallback) state().fallback = std::make_unique<OnboardingFallbackController>();
      state().fallback->show(placement, [] { startPass(); });
      break;
    case IconPlacement::Kind::notPointable:
    case IconPlacement::Kind::trayKeepsPosition:
    case IconPlacement::Kind::noTray:
      if (!state().fallback) state().fallback = std::make_unique<OnboardingFallbackController>();
      state().fallback->show(placement, nullptr);
      break;
    case IconPlacement::Kind::menuBarHiddenByFullScreen:
      waitForMenuBarThenRetry();
      break;
  }
}

void run() { MenuBarLocator::resolvePlacement(act); }

}  // namespace

void runIfFirstLaunch() {
  DefaultsStore& defaults = DefaultsStore::standard();
  if (defaults.boolForKey(kShownKey)) return;
  // Set before anything shows: the automatic onboarding is offered once, even if the program quits now.
  defaults.setBool(kShownKey, true);
  startPass();
}

void replay() {
  dismissMenuBarPanel();
  startPass();
}

std::shared_ptr<CoachMarkController> coachMarkForTesting() { return state().coachMark; }
OnboardingFallbackController* fallbackForTesting() { return state().fallback.get(); }
bool isWaitingForMenuBarForTesting() { return state().spaceChangeObserver.has_value(); }

void resetForTesting() {
  stopWaitingForMenuBar();
  if (auto mark = state().coachMark) {
    mark->setOnDismiss(nullptr);
    mark->dismiss();
  }
  state().coachMark.reset();
  state().fallback.reset();
}

}  // namespace orvella::MenuBarOnboarding
