#include "platform/audio/buffers/SpscQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace orvella {
namespace {

// One thread pushes numbered blocks as fast as it can, another pops: every value arrives once, in
// order, whatever the interleaving.
TEST(SpscQueueConcurrency, EveryValueArrivesOnceAndInOrder) {
  SpscQueue<std::uint32_t> q(64);
  constexpr std::uint32_t kValues = 200000;
  std::thread producer([&] {
    std::uint32_t block[7];
    for (std::uint32_t next = 0; next < kValues;) {
      const std::uint32_t n = std::min<std::uint32_t>(7, kValues - next);
      for (std::uint32_t i = 0; i < n; ++i) block[i] = next + i;
      if (q.push(block, n)) {
        next += n;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::uint32_t expected = 0;
  std::uint32_t out[16];
  while (expected < kValues) {
    const std::size_t n = q.pop(out, 16);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], expected++);
    if (n == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace orvella
