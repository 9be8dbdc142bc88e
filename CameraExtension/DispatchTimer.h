#pragma once
// A repeating timer source on a queue, in the manner of a strict dispatch timer: created
// suspended, scheduled with a first deadline and an interval, started by resume(), stopped for
// good by cancel(). Ticks keep a fixed rate from the first deadline; a tick that comes late does
// not bring a burst of the missed ones.
//
// Threads: any. `mutex_` guards the schedule and the state; the handler runs on the queue
// without it. A cancel() stops every tick that has not begun yet.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Dispatch.h"

namespace orvella {

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
 public:
  static std::shared_ptr<DispatchTimer> make(rt::DispatchQueue queue);

  // The leeway is what the system may add to a deadline; our queues keep deadlines, so it is
  // only recorded.
  void schedule(rt::Duration firstDeadlineFromNow, rt::Duration interval, rt::Duration leeway);
  void setEventHandler(std::function<void()> handler);
  // Starts the ticks (the first at the scheduled deadline). Does nothing after cancel().
  void resume();
  void cancel();
  bool isCancelled() const;

 private:
  explicit DispatchTimer(rt::DispatchQueue queue) : queue_(std::move(queue)) {}
  void fire(std::uint64_t tick);
  void post(std::uint64_t tick);

  const rt::DispatchQueue queue_;
  mutable std::mutex mutex_;
  std::function<void()> handler_;
  rt::Duration firstDeadline_{};
  rt::Duration interval_{};
  rt::TimePoint start_{};
  bool resumed_ = false;
  bool cancelled_ = false;
};

}  // namespace orvella
