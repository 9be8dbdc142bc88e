/*
 * Defers first-launch onboarding to a later main-queue turn, after launching returns.
 */
#include "app/shell/AppDelegate.h"

#include "app/shell/MenuBarOnboarding.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

void AppDelegate::applicationDidFinishLaunching() {
  rt::DispatchQueue::main().async([] { MenuBarOnboarding::runIfFirstLaunch(); });
}

}  // namespace orvella
