/*
 * Keeps the simulated permission status and the simulated user's answer in process-wide atomics.
 * requestAccess settles an undetermined status once and reports the outcome asynchronously.
 */
#include "platform/audio/capture/CaptureAuthorization.h"

#include <atomic>

#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

std::atomic<CaptureAuthorizationStatus> gStatus{CaptureAuthorizationStatus::notDetermined};
std::atomic<bool> gAnswer{true};

}  // namespace

CaptureAuthorizationStatus CaptureAuthorization::status() { return gStatus.load(); }

void CaptureAuthorization::requestAccess(std::function<void(bool granted)> completion) {
  auto expected = CaptureAuthorizationStatus::notDetermined;
  const auto answered = gAnswer.load() ? CaptureAuthorizationStatus::authorized : CaptureAuthorizationStatus::denied;
  // The exchange succeeds only while the status is still notDetermined, so an earlier decision
  // stands. For example, a denied status with answer true stays denied and reports false.
  gStatus.compare_exchange_strong(expected, answered);
  const bool granted = gStatus.load() == CaptureAuthorizationStatus::authorized;
  // The completion is always posted to the global queue, never run inline, and receives the status
  // as it was read after the exchange.
  if (completion) rt::DispatchQueue::global().async([completion = std::move(completion), granted] { completion(granted); });
}

void CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus status) { gStatus.store(status); }
void CaptureAuthorization::setSimulatedAnswer(bool grants) { gAnswer.store(grants); }

}  // namespace orvella
