#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/audio/AudioRingBuffer.h"

namespace orvella {
namespace {

// A capture thread writes numbered frames while a render thread reads: every read must give
// consecutive frames (old ones skipped, never reordered or torn) or silence, and the reader never
// falls more than the ring's length behind. In a ring hardly longer than one write, the writer laps
// reads in progress all the time: such a read must notice it and start again at the present (or
// hand out silence), never hand out the frames it copied while they were overwritten.
TEST(AudioRingBufferConcurrency, WriterAndReaderThreadsSeeConsecutiveFramesWithBoundedLag) {
  struct Case {
    const char* name;
    std::int64_t capacity, maxLag;
    int writes, writeFrames, readFrames;
  };
  for (const Case c : {Case{"a capture ring", 16384, 2048, 4000, 480, 512},
                       Case{"a ring the writer laps during reads", 64, 32, 250000, 60, 8}}) {
    SCOPED_TRACE(c.name);
    AudioRingBuffer ring;
    ring.configure(2, c.capacity, c.maxLag);
    std::atomic<bool> done{false};

    std::thread writer([&] {
      std::vector<float> left(std::size_t(c.writeFrames)), right(std::size_t(c.writeFrames));
      AudioBufferList list;
      list.numberBuffers = 2;
      list.buffers[0] = AudioBuffer{1, std::uint32_t(c.writeFrames) * 4, left.data()};
      list.buffers[1] = AudioBuffer{1, std::uint32_t(c.writeFrames) * 4, right.data()};
      float next = 1;
      for (int w = 0; w < c.writes; ++w) {
        for (int i = 0; i < c.writeFrames; ++i) {
          left[std::size_t(i)] = next;
          right[std::size_t(i)] = -next;
          next += 1;
        }
        ring.write(&list, c.writeFrames);
        if (w % 8 == 0) std::this_thread::yield();
      }
      done = true;
    });

    const auto frames = std::size_t(c.readFrames);
    std::vector<float> left(frames), right(frames);
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = AudioBuffer{1, std::uint32_t(frames) * 4, left.data()};
    list.buffers[1] = AudioBuffer{1, std::uint32_t(frames) * 4, right.data()};
    float lastSeen = 0;
    std::int64_t reads = 0, framesSeen = 0;
    // Reads until the writer is done, then a few more: a reader that ran dry keeps what is left
    // below its steady backlog for when more comes, so the tail it never gets is at most that.
    for (int after = 0; after < 8; after += done ? 1 : 0) {
      ring.read(&list, c.readFrames);
      ++reads;
      std::size_t j = 0;
      for (; j < frames && left[j] != 0; ++j) {
        ASSERT_GT(left[j], lastSeen) << "read " << reads;
        if (j > 0) {
          ASSERT_EQ(left[j], left[j - 1] + 1) << "read " << reads << ": a torn read";
        }
        ASSERT_EQ(right[j], -left[j]) << "read " << reads;
        lastSeen = left[j];
        ++framesSeen;
      }
      for (; j < frames; ++j) ASSERT_EQ(left[j], 0.0f) << "read " << reads;
      ASSERT_LE(ring.writeIndex() - ring.readIndex(), c.capacity);
    }
    writer.join();
    EXPECT_GT(framesSeen, 0) << "the reader never got a frame";
    const auto written = static_cast<float>(std::int64_t(c.writes) * c.writeFrames);
    EXPECT_GE(lastSeen, written - static_cast<float>(c.maxLag));
    EXPECT_LE(lastSeen, written);
  }
}

}  // namespace
}  // namespace orvella
