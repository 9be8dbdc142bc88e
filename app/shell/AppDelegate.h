#pragma once
// The application's delegate: once launching has finished it queues the first-launch onboarding
// on the main queue and returns; the onboarding never runs inside this call. Main thread only.

namespace orvella {

class AppDelegate {
 public:
  void applicationDidFinishLaunching();
};

}  // namespace orvella
