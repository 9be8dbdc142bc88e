#pragma once
// Microphone permission: the authorization status for audio capture and the request that asks
// the user. Without a platform prompt the answer comes from the simulated user, which grants
// access unless told otherwise; tests set both the status and the answer.
//
// Threads: any thread. The request's completion runs later on a global queue (an arbitrary
// thread), as the platform's does; the status is already updated when it runs.
#include <functional>

namespace orvella {

enum class CaptureAuthorizationStatus { notDetermined, restricted, denied, authorized };

class CaptureAuthorization {
 public:
  static CaptureAuthorizationStatus status();
  // Asks once: while the status is not determined the simulated user answers and the status
  // becomes authorized or denied; otherwise the completion gets whether it is authorized.
  static void requestAccess(std::function<void(bool granted)> completion);

  // The simulated user.
  static void setSimulatedStatus(CaptureAuthorizationStatus status);
  static void setSimulatedAnswer(bool grants);
};

}  // namespace orvella
