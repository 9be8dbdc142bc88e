/*
 * Runs tasks posted from any thread on the thread that calls run() or runUntil(), one at a time in
 * posting order. A mutex guards the task deque and the quit flag, and a condition variable wakes
 * the loop.
 */
#include "platform/runtime/MainLoop.h"

namespace orvella::rt {

std::shared_ptr<MainLoop> MainLoop::shared() {
  // The heap-allocated pointer is never deleted, so shared() stays valid during static
  // destruction.
  static auto* loop = new std::shared_ptr<MainLoop>(std::make_shared<MainLoop>());
  return *loop;
}

void MainLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void MainLoop::run() { runUntil(TimePoint::max()); }

void MainLoop::runUntil(TimePoint deadline) {
  markMainThread();
  {
    std::lock_guard lock(mutex_);
    // Clearing the flag at entry keeps an earlier quit() from ending this run at once.
    quit_ = false;
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    if (deadline == TimePoint::max()) {
      wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
    } else if (!wake_.wait_until(lock, deadline, [&] { return quit_ || !tasks_.empty(); })) {
      return;
    }
    if (quit_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // The task is released before relocking, so its captured state is destroyed outside the mutex.
    task = nullptr;
    lock.lock();
  }
}

void MainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

}  // namespace orvella::rt
