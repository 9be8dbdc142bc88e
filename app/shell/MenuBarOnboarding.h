#pragma once
// The first-launch onboarding: finds the menu-bar icon and points at it with a coach mark for
// 8 seconds, or, when it cannot, explains in a small window where the icon is. While a full-screen
// application of another process hides the menu bar it shows nothing and tries again when the
// active space changes.
//
// runIfFirstLaunch() runs it once per user account (the stored flag "onboarding.coachmark.v1" is
// set before anything is shown); replay() closes the panel and runs it again whatever the flag.
// Passes run as independent main-queue tasks; a later pass dismisses an earlier pass's coach mark
// and reuses the one fallback window controller.
//
// Main thread only; state lives in this file for the life of the process.
#include <memory>

namespace orvella {

class CoachMarkController;
class OnboardingFallbackController;

namespace MenuBarOnboarding {

inline constexpr const char* kShownKey = "onboarding.coachmark.v1";
inline constexpr double kCoachMarkSeconds = 8;

void runIfFirstLaunch();
void replay();

// Tests: what the flow holds, and a clean slate (dismisses and drops everything).
std::shared_ptr<CoachMarkController> coachMarkForTesting();
OnboardingFallbackController* fallbackForTesting();
bool isWaitingForMenuBarForTesting();
void resetForTesting();

}  // namespace MenuBarOnboarding
}  // namespace orvella
