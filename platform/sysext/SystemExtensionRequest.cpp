/*
 * Builds requests and guards their delegate, which is set and read from different threads.
 */
#include "platform/sysext/SystemExtensionRequest.h"

namespace orvella {

std::shared_ptr<SystemExtensionRequest> SystemExtensionRequest::activationRequest(std::string identifier,
                                                                                  rt::DispatchQueue queue) {
  return std::shared_ptr<SystemExtensionRequest>(new SystemExtensionRequest(std::move(identifier), std::move(queue)));
}

// Held weakly: delegate() returns null once the delegate is destroyed.
void SystemExtensionRequest::setDelegate(std::weak_ptr<SystemExtensionRequestDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<SystemExtensionRequestDelegate> SystemExtensionRequest::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

}  // namespace orvella
