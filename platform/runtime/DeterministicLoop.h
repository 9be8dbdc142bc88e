#pragma once
// A test scheduler: while one exists, every queue's tasks (main, serial, global, timers) run on
// the thread that created it, only inside runUntilIdle() and advance(), in due-time order, and
// rt::now() is a virtual clock that moves only when the test advances it. Tasks may be posted
// from any thread. One loop at a time per process.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

#include "platform/runtime/Scheduler.h"

namespace orvella::rt {

class DeterministicLoop final : public detail::Scheduler {
 public:
  DeterministicLoop();
  ~DeterministicLoop() override;
  DeterministicLoop(const DeterministicLoop&) = delete;
  DeterministicLoop& operator=(const DeterministicLoop&) = delete;

  // Runs every task that is due now, including those the tasks post for now. Returns how many
  // queue tasks ran (a repeating timer's own steps on the timer are not counted; its calls are).
  std::size_t runUntilIdle();
  // Moves the clock forward by `d`, running each task at its due time, in order; counts as above.
  std::size_t advance(Duration d);
  std::size_t advanceSeconds(double s) { return advance(seconds(s)); }
  // Advances in steps of `step` until pred() holds or `limit` has passed; true when it held.
  template <class Pred>
  bool advanceUntil(Pred pred, Duration limit, Duration step = std::chrono::milliseconds(1)) {
    runUntilIdle();
    for (Duration waited{}; !pred(); waited += step) {
      if (waited >= limit) return false;
      advance(step);
    }
    return true;
  }
  // Tasks waiting, the timer's own steps included (a live repeating timer always has one).
  std::size_t pendingCount() const;

  TimePoint now() override;
  void submit(const std::shared_ptr<detail::QueueState>& q, TimePoint due, Task task) override;
  void submitOnTimer(TimePoint due, Task task) override;
  void runSync(const std::shared_ptr<detail::QueueState>& q, const Task& task) override;
  bool isCurrent(const detail::QueueState& q) override;

 private:
  struct Entry {
    TimePoint due;
    std::uint64_t order;
    std::shared_ptr<detail::QueueState> queue;  // null for the timer's own tasks
    Task task;
    bool operator>(const Entry& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  // Runs the next task due by `limit`: nothing when there is none, else whether it was a queue's.
  std::optional<bool> runNext(TimePoint limit);

  mutable std::mutex mutex_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> entries_;
  std::uint64_t nextOrder_ = 0;
  TimePoint now_;
  std::thread::id owner_;
  detail::Scheduler* previous_;
};

}  // namespace orvella::rt
