/*
 * Provides the process-wide host clock and background queue behind a C interface, routed through a
 * backend pointer that can be swapped atomically. The built-in backend reads CLOCK_MONOTONIC in
 * nanoseconds and posts work to a worker thread started lazily. Each call loads the backend with
 * acquire ordering, pairing with the release store in SetBackend, so a newly installed backend is
 * seen whole.
 */
#include "platform/system/SystemServices.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Folds seconds and nanoseconds into one nanosecond count (2 s and 500 ns give 2000000500); the
// context is ignored.
std::uint64_t monotonicNanoseconds(void*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The built-in queue: one worker thread, started on first use, alive for the process.
class BackgroundWorker {
 public:
  static BackgroundWorker& shared() {
    static auto* worker = new BackgroundWorker;  // never destroyed: its thread may outlive main()
    return *worker;
  }

  void post(void* work, void (*function)(void*)) {
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back(work, function);
      if (!started_) {
        started_ = true;
        // Started under the lock on the first post only, so two concurrent first posts cannot
        // start two workers; detached, it runs until the process ends.
        std::thread([this] { loop(); }).detach();
      }
    }
    // Notified after the lock is released, so the woken worker need not block on the mutex.
    wake_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The predicate checks the deque, so tasks posted before the thread first waited are still
      // run, and spurious wakeups go back to waiting.
      wake_.wait(lock, [&] { return !tasks_.empty(); });
      auto [work, function] = tasks_.front();
      tasks_.pop_front();
      // Unlocked while the task runs, so posts from other threads or from the task itself do not
      // deadlock; tasks run one at a time, in posting order.
      lock.unlock();
      function(work);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<void*, void (*)(void*)>> tasks_;
  bool started_ = false;
};

void backgroundDispatch(void*, void* work, void (*function)(void*)) { BackgroundWorker::shared().post(work, function); }

const OrvellaSystemBackend kBuiltIn{nullptr, &monotonicNanoseconds, &backgroundDispatch};
std::atomic<const OrvellaSystemBackend*> gBackend{&kBuiltIn};

}  // namespace

extern "C" {

std::uint64_t OrvellaSystem_HostTime() {
  const OrvellaSystemBackend* b = gBackend.load(std::memory_order_acquire);
  return b->hostTime(b->context);
}

void OrvellaSystem_HostTimeBase(std::uint32_t* numerator, std::uint32_t* denominator) {
  // Reports 1/1 whatever backend is installed; a null pointer is skipped.
  if (numerator) *numerator = 1;
  if (denominator) *denominator = 1;
}

void OrvellaSystem_DispatchGlobalAsync(void* work, void (*function)(void*)) {
  // A null function is dropped here and never reaches the backend.
  if (!function) return;
  const OrvellaSystemBackend* b = gBackend.load(std::memory_order_acquire);
  b->dispatchAsync(b->context, work, function);
}

void OrvellaSystem_SetBackend(const OrvellaSystemBackend* backend) {
  gBackend.store(backend ? backend : &kBuiltIn, std::memory_order_release);
}

}  // extern "C"
