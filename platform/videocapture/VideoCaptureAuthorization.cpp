/*
 * Simulated camera permission for the whole process. The status, the simulated answer and the
 * prompt count are globals under one mutex. A request prompts only while the status is
 * undetermined and records the answer. Each completion is then posted to the global queue.
 */
#include "platform/videocapture/VideoCaptureAuthorization.h"

#include <atomic>
#include <mutex>

#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

std::mutex gMutex;
VideoCaptureAuthorizationStatus gStatus = VideoCaptureAuthorizationStatus::notDetermined;
bool gAnswer = true;
int gPrompts = 0;

}  // namespace

VideoCaptureAuthorizationStatus VideoCaptureAuthorization::status() {
  std::lock_guard lock(gMutex);
  return gStatus;
}

void VideoCaptureAuthorization::requestAccess(std::function<void(bool granted)> completion) {
  bool granted = false;
  {
    std::lock_guard lock(gMutex);
    // Only a request made while undetermined asks and counts a prompt; later ones just report the
    // recorded status.
    if (gStatus == VideoCaptureAuthorizationStatus::notDetermined) {
      ++gPrompts;
      gStatus = gAnswer ? VideoCaptureAuthorizationStatus::authorized : VideoCaptureAuthorizationStatus::denied;
    }
    granted = gStatus == VideoCaptureAuthorizationStatus::authorized;
  }
  // `granted` is read under the lock, and the completion runs after the lock is released. A null
  // completion is skipped, but the status has still been updated.
  if (completion) rt::DispatchQueue::global().async([completion = std::move(completion), granted] { completion(granted); });
}

int VideoCaptureAuthorization::promptCount() {
  std::lock_guard lock(gMutex);
  return gPrompts;
}

void VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus status) {
  std::lock_guard lock(gMutex);
  // Setting the status back to notDetermined lets the next request prompt again.
  gStatus = status;
}

void VideoCaptureAuthorization::setSimulatedAnswer(bool grants) {
  std::lock_guard lock(gMutex);
  gAnswer = grants;
}

}  // namespace orvella
