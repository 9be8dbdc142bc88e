#pragma once
// A single-producer, single-consumer multichannel float FIFO with monotonic read and write
// counters, lock-free on both sides.
//
// A writer that runs ahead overwrites the oldest frames (the reader then starts at the oldest
// frame still there). A reader that lags more than the maximum lag skips ahead to half of it, so
// latency stays bounded. A reader that cannot fill a read gets silence for all of it, then stays
// silent until half the maximum lag has built up again and resumes with exactly that much
// behind it. A backlog that stays above that for half a second (a reader that was held up for a
// few cycles, not long enough to pass the maximum lag) is cut back to it. So after an underrun or
// an overrun the delay returns to the same steady value within a second instead of staying
// wherever the glitch left it (a render that starts before the capture, as an engine's does,
// starts that way too). The maximum lag is at least four reads' worth, so that the
// phase between a writer and a reader on different device cycles can wander by a whole cycle
// either way without a glitch.
//
// Threads: configure() on the main thread while neither side runs; write() on one thread at a
// time (the capture device's I/O thread, or the tap worker); read() on one audio render thread.
// write() and read() take no lock, allocate nothing and make no system call. A writer that laps a
// read in progress (it would have to write a whole ring's worth during one read) is caught after
// the copy, and the read starts again at the present, so a read never hands out torn frames.
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

class AudioRingBuffer {
 public:
  // channelCount below 2 gives one channel. Clears the ring and both counters.
  void configure(std::int64_t channelCount, std::int64_t capacityFrames, std::int64_t maxLagFrames);

  // Buffer b = min(c, buffers - 1) feeds ring channel c (a mono list fills every channel). A buffer
  // holding fewer than `frames` floats contributes what it holds and silence for the rest.
  void write(const AudioBufferList* abl, std::int64_t frames);
  // The first frameLength frames of a float PCM buffer.
  void write(const AudioPCMBuffer& buffer);
  // Fills every buffer of the list with exactly frameCount samples.
  void read(AudioBufferList* abl, std::int64_t frameCount);

  // The oldest frame the reader can still get (frames overwritten by a writer that ran ahead
  // count as read).
  std::int64_t readIndex() const;
  std::int64_t writeIndex() const;
  std::int64_t channels() const { return channels_; }
  std::int64_t capacity() const { return capacity_; }
  // Reads that found fewer frames than they asked for (underruns) and skips over a backlog
  // (overruns), since configure().
  std::int64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  std::int64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }

 private:
  template <class Source>
  void writeFrames(std::int64_t frames, Source source);
  // Copies frames [r, r + n) of every channel to the list; false when the writer may have
  // overwritten some of them meanwhile.
  bool copyOut(AudioBufferList* abl, std::int64_t r, std::int64_t n, std::int64_t frameCount);

  // channels_ arrays of capacity_ samples, one after the other. The samples are atomics (relaxed,
  // plain loads and stores on the machines we run on) because an overrun may write a slot while a
  // read copies it; the read then notices and discards what it copied.
  std::unique_ptr<std::atomic<float>[]> storage_;
  std::int64_t channels_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t maxLagFrames_ = 2048;
  std::atomic<std::int64_t> writeIndex_{0};  // stored by the writer only
  std::atomic<std::int64_t> writingTo_{0};   // the writer's end before it writes (the overrun check)
  std::atomic<std::int64_t> readIndex_{0};   // stored by the reader only
  std::atomic<std::int64_t> underruns_{0};
  std::atomic<std::int64_t> overruns_{0};
  // Reader only.
  bool refilling_ = false;  // silent after an underrun until the backlog is back
  std::int64_t windowLowest_ = INT64_MAX;  // the lowest backlog a read found in this window
  std::int64_t windowFrames_ = 0;          // frames read in this window
};

}  // namespace orvella
