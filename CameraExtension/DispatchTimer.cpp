/*
 * Runs a handler on a queue at a fixed rate. schedule() and setEventHandler() record the deadline,
 * interval and handler under the mutex; resume() fixes the start time and posts tick 0, and each
 * fire() runs the handler and then posts the next tick, due at start plus interval times its
 * number. cancel() sets a flag that post() and fire() check, so no later tick runs.
 */
#include "CameraExtension/DispatchTimer.h"

namespace orvella {

std::shared_ptr<DispatchTimer> DispatchTimer::make(rt::DispatchQueue queue) {
  return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue)));
}

void DispatchTimer::schedule(rt::Duration firstDeadlineFromNow, rt::Duration interval, rt::Duration) {
  std::lock_guard lock(mutex_);
  firstDeadline_ = firstDeadlineFromNow;
  interval_ = interval;
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void DispatchTimer::resume() {
  {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    start_ = rt::now() + firstDeadline_;
  }
  post(0);
}

void DispatchTimer::cancel() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    handler.swap(handler_);
  }
  // The handler's captures go here, outside the lock.
}

bool DispatchTimer::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void DispatchTimer::post(std::uint64_t tick) {
  rt::TimePoint due;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    due = start_ + interval_ * static_cast<std::int64_t>(tick);
  }
  // The block holds a strong reference, so the timer lives until its posted tick has run.
  queue_.asyncAfter(due - rt::now(), [self = shared_from_this(), tick] { self->fire(tick); });
}

void DispatchTimer::fire(std::uint64_t tick) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    handler = handler_;
  }
  if (handler) handler();
  std::uint64_t next = tick + 1;
  {
    std::lock_guard lock(mutex_);
    // With a zero or negative interval the handler runs once.
    if (cancelled_ || interval_ <= rt::Duration::zero()) return;
    const rt::TimePoint now = rt::now();
    // If the next deadline has passed, skip to the first one after now: with start 0, interval 1 s
    // and now 3.4 s after tick 0, next becomes 3 + 1 = 4, so ticks 1 to 3 are dropped, not fired
    // in a burst.
    if (start_ + interval_ * static_cast<std::int64_t>(next) <= now) {
      next = static_cast<std::uint64_t>((now - start_) / interval_) + 1;
    }
  }
  post(next);
}

}  // namespace orvella
