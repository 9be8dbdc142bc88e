/*
 * Decides under one lock: once burst_ lines have passed, a line passes only when interval_ has
 * elapsed since the last one passed.
 */
#include "platform/oslog/LogRateLimiter.h"

namespace orvella {

bool LogRateLimiter::allow(std::uint64_t* suppressed) {
  std::lock_guard lock(mutex_);
  const rt::TimePoint now = rt::now();
  if (passed_ >= burst_ && lastPassed_ && now - *lastPassed_ < interval_) {
    ++held_;
    return false;
  }
  if (suppressed) *suppressed = held_;
  held_ = 0;
  ++passed_;
  lastPassed_ = now;
  return true;
}

}  // namespace orvella
