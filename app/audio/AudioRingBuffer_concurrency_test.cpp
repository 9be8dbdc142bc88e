#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/audio/AudioRingBuffer.h"

namespace orvella {
namespace {

// A capture thread writes numbered frames while a render thread reads: every read must give
// consecutive frames (old ones skipped, never reordered or torn) or silence, and the reader never
// falls more than the maximum lag behind.
TEST(AudioRingBufferConcurrency, WriterAndReaderThreadsSeeConsecutiveFramesWithBoundedLag) {
  AudioRingBuffer ring;
  ring.configure(2, 16384, 2048);
  constexpr int kWrites = 4000;
  constexpr int kBlock = 480;
  std::atomic<bool> done{false};

  std::thread writer([&] {
    std::vector<float> left(kBlock), right(kBlock);
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = AudioBuffer{1, kBlock * 4, left.data()};
    list.buffers[1] = AudioBuffer{1, kBlock * 4, right.data()};
    float next = 1;
    for (int w = 0; w < kWrites; ++w) {
      for (int i = 0; i < kBlock; ++i) {
        left[i] = next;
        right[i] = -next;
        next += 1;
      }
      ring.write(&list, kBlock);
      if (w % 8 == 0) std::this_thread::yield();
    }
    done = true;
  });

  std::vector<float> left(512), right(512);
  AudioBufferList list;
  list.numberBuffers = 2;
  list.buffers[0] = AudioBuffer{1, 512 * 4, left.data()};
  list.buffers[1] = AudioBuffer{1, 512 * 4, right.data()};
  float lastSeen = 0;
  int reads = 0;
  // Reads until the writer is done, then a few more: a reader that ran dry keeps what is left
  // below its steady backlog for when more comes, so the tail it never gets is at most that.
  for (int after = 0; after < 8; after += done ? 1 : 0) {
    ring.read(&list, 512);
    ++reads;
    int j = 0;
    for (; j < 512 && left[j] != 0; ++j) {
      ASSERT_GT(left[j], lastSeen);
      if (j > 0) {
        ASSERT_EQ(left[j], left[j - 1] + 1);
      }
      ASSERT_EQ(right[j], -left[j]);
      lastSeen = left[j];
    }
    for (; j < 512; ++j) ASSERT_EQ(left[j], 0.0f);
    ASSERT_LE(ring.writeIndex() - ring.readIndex(), 16384);
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_GE(lastSeen, static_cast<float>(kWrites * kBlock - 2048));
  EXPECT_LE(lastSeen, static_cast<float>(kWrites * kBlock));
}

}  // namespace
}  // namespace orvella
