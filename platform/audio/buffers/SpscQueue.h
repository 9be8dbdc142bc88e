#pragma once
// A bounded single-producer, single-consumer queue of trivially copyable values, made in
// advance: pushing and popping take no lock, allocate nothing and make no system call, so a
// real-time thread can hand values to an ordinary one (or the other way).
//
// Threads: push on one thread at a time, pop on one thread at a time; size() anywhere.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace orvella {

template <class T>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit SpscQueue(std::size_t capacity) : slots_(capacity + 1) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  std::size_t capacity() const { return slots_.size() - 1; }
  std::size_t size() const {
    const std::size_t head = head_.load(std::memory_order_acquire), tail = tail_.load(std::memory_order_acquire);
    return (tail + slots_.size() - head) % slots_.size();
  }

  // All `n` values, or none when they do not fit.
  bool push(const T* values, std::size_t n) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t free = (head + slots_.size() - tail - 1) % slots_.size();
    if (n > free) return false;
    const std::size_t first = std::min(n, slots_.size() - tail);
    std::copy(values, values + first, slots_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(values + first, values + n, slots_.begin());
    tail_.store((tail + n) % slots_.size(), std::memory_order_release);
    return true;
  }
  bool push(const T& value) { return push(&value, 1); }

  // Up to `n` values; how many were taken.
  std::size_t pop(T* out, std::size_t n) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    n = std::min(n, (tail + slots_.size() - head) % slots_.size());
    const std::size_t first = std::min(n, slots_.size() - head);
    std::copy(slots_.begin() + static_cast<std::ptrdiff_t>(head),
              slots_.begin() + static_cast<std::ptrdiff_t>(head + first), out);
    std::copy(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(n - first), out + first);
    head_.store((head + n) % slots_.size(), std::memory_order_release);
    return n;
  }
  bool pop(T& value) { return pop(&value, 1) == 1; }

 private:
  std::vector<T> slots_;  // one slot stays free to tell full from empty
  std::atomic<std::size_t> head_{0};  // next to pop; stored by the consumer
  std::atomic<std::size_t> tail_{0};  // next to fill; stored by the producer
};

}  // namespace orvella
