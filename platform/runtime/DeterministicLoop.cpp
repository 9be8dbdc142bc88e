/*
 * Implements the test scheduler as a heap of tasks ordered by due time, then by post order, with a
 * virtual clock behind a mutex. runNext() takes the earliest task due by a limit, moves the clock
 * up to its due time and runs it outside the lock, so a task may post more tasks. runUntilIdle()
 * and advance() are loops over runNext() with different limits.
 */
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::rt {

DeterministicLoop::DeterministicLoop()
    // An arbitrary epoch well away from zero, so that "now minus an interval" stays meaningful.
    : now_(TimePoint(std::chrono::hours(1000))),
      owner_(std::this_thread::get_id()),
      previous_(detail::installedScheduler()) {
  // Queues and rt::now() go through this loop from here on; the destructor puts back the scheduler
  // that was installed before.
  detail::installScheduler(this);
}

DeterministicLoop::~DeterministicLoop() {
  detail::installScheduler(previous_);
  // Pending tasks are dropped; their captures are released outside the lock.
  decltype(entries_) dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
}

TimePoint DeterministicLoop::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void DeterministicLoop::submit(const std::shared_ptr<detail::QueueState>& q, TimePoint due, Task task) {
  std::lock_guard lock(mutex_);
  entries_.push(Entry{due, nextOrder_++, q, std::move(task)});
}

void DeterministicLoop::submitOnTimer(TimePoint due, Task task) {
  std::lock_guard lock(mutex_);
  entries_.push(Entry{due, nextOrder_++, nullptr, std::move(task)});
}

void DeterministicLoop::runSync(const std::shared_ptr<detail::QueueState>& q, const Task& task) {
  detail::CurrentQueueScope scope(q->kind == detail::QueueKind::main ? nullptr : q.get());
  task();
}

bool DeterministicLoop::isCurrent(const detail::QueueState& q) {
  if (q.kind == detail::QueueKind::main) {
    // The main queue counts as current only on the thread that made the loop, and only while no
    // serial or global task is running there.
    return std::this_thread::get_id() == owner_ && detail::currentQueue() == nullptr;
  }
  return detail::currentQueue() == &q;
}

std::optional<bool> DeterministicLoop::runNext(TimePoint limit) {
  Entry next;
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty() || entries_.top().due > limit) return std::nullopt;
    next = std::move(const_cast<Entry&>(entries_.top()));
    entries_.pop();
    // The clock never goes back: a task whose due time has already passed runs at the current
    // time.
    if (next.due > now_) now_ = next.due;
  }
  detail::CurrentQueueScope scope(!next.queue || next.queue->kind == detail::QueueKind::main ? nullptr : next.queue.get());
  next.task();
  // Timer entries have no queue, so they are run but not counted.
  return next.queue != nullptr;
}

std::size_t DeterministicLoop::runUntilIdle() {
  std::size_t ran = 0;
  while (const std::optional<bool> queueTask = runNext(now())) ran += *queueTask;
  return ran;
}

std::size_t DeterministicLoop::advance(Duration d) {
  TimePoint target = now() + d;
  std::size_t ran = 0;
  while (const std::optional<bool> queueTask = runNext(target)) ran += *queueTask;
  {
    std::lock_guard lock(mutex_);
    // Example: with tasks due 2 ms and 5 ms ahead, advance(5ms) runs both, then sets the clock to
    // exactly 5 ms ahead, even if nothing was due then.
    if (now_ < target) now_ = target;
  }
  return ran + runUntilIdle();
}

std::size_t DeterministicLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvella::rt
