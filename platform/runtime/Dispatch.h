#pragma once
// Serial and concurrent work queues, delayed work, cancellable work items and repeating timers.
//
// Two schedulers stand behind the same API:
//  - production: every serial queue runs its tasks on one worker thread of its own, the global
//    queues share a thread pool, delayed tasks wait on one timer thread, and the main queue hands
//    its tasks to the process's main loop (Qt's event loop in the application, MainLoop elsewhere);
//  - DeterministicLoop (tests): every queue's tasks run on the test's thread, in due-time order,
//    against a virtual clock that only the test advances.
// All functions here may be called from any thread.
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvella::rt {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using Task = std::function<void()>;

// Seconds as a Duration, for the many delays the engines give in seconds.
constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// The monotonic clock of the active scheduler (virtual under DeterministicLoop).
TimePoint now();
// Seconds between two monotonic time points.
double secondsBetween(TimePoint from, TimePoint to);

enum class QoS { userInteractive, userInitiated, defaultQoS, utility, background };

// A block that can be cancelled before it runs. Cancelling does not stop a run in progress.
class WorkItem {
 public:
  explicit WorkItem(Task task);
  void cancel();
  bool isCancelled() const;
  // Runs the block unless it was cancelled.
  void perform();

 private:
  Task task_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};
using WorkItemPtr = std::shared_ptr<WorkItem>;

namespace detail {
struct QueueState;
}

// A handle to a queue; copies refer to the same queue. A serial queue runs one task at a time in
// submission order (delayed tasks when due). The queue lives while a handle or a delayed task
// refers to it. Tasks given to async hold no reference: dropping the last handle waits for them
// to run (the worker is joined), so an owner's queue never outlives the owner's tasks, and a
// temporary queue's async is in effect synchronous; keep a handle where work must run apart.
class DispatchQueue {
 public:
  // A new serial queue; the label names it in diagnostics ("orvella.audiocapture").
  explicit DispatchQueue(std::string label, QoS qos = QoS::defaultQoS);

  static DispatchQueue main();
  static DispatchQueue global(QoS qos = QoS::defaultQoS);

  const std::string& label() const;
  bool isMain() const;

  void async(Task task) const;
  void async(const WorkItemPtr& item) const;
  void asyncAfter(Duration delay, Task task) const;
  void asyncAfter(Duration delay, const WorkItemPtr& item) const;
  // Runs the task on the queue and waits for it. On the queue's own thread it runs inline.
  void sync(const Task& task) const;
  // True while the calling code runs on this queue (for the main queue: on the main thread).
  bool isCurrent() const;

  friend bool operator==(const DispatchQueue& a, const DispatchQueue& b) { return a.state_ == b.state_; }

 private:
  friend class RepeatingTimer;
  explicit DispatchQueue(std::shared_ptr<detail::QueueState> state);
  std::shared_ptr<detail::QueueState> state_;
};

// A timer that calls its block on a queue every `interval`, at a fixed rate from start().
// Destroying or cancelling it stops further calls; a call already started finishes.
class RepeatingTimer {
 public:
  RepeatingTimer(DispatchQueue queue, Duration interval, Task block);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void start();
  void cancel();
  bool isRunning() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Wraps a block so that it runs only while the object it refers to still exists
// (the blocks of the engines that hold their owner weakly).
template <class T, class F>
auto weakly(const std::shared_ptr<T>& object, F block) {
  return [weak = std::weak_ptr<T>(object), block = std::move(block)]() mutable {
    if (auto strong = weak.lock()) block(*strong);
  };
}

}  // namespace orvella::rt
