#pragma once
// Camera permission: the authorization status for video capture and the request that asks the
// user. Without a platform prompt the simulated user answers (granting unless told otherwise);
// tests set both the status and the answer. Separate from the microphone's permission.
//
// Threads: any. The request's completion runs later on a global queue (an arbitrary thread), as
// the platform's does, with the status already updated.
#include <functional>

namespace orvella {

enum class VideoCaptureAuthorizationStatus { notDetermined, restricted, denied, authorized };

class VideoCaptureAuthorization {
 public:
  static VideoCaptureAuthorizationStatus status();
  // While the status is not determined the simulated user answers and the status becomes
  // authorized or denied; otherwise the completion gets whether access is authorized.
  static void requestAccess(std::function<void(bool granted)> completion);
  // How many times the user was asked (a prompt appeared).
  static int promptCount();

  static void setSimulatedStatus(VideoCaptureAuthorizationStatus status);
  static void setSimulatedAnswer(bool grants);
};

}  // namespace orvella
