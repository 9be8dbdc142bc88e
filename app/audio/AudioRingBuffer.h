#pragma once
// A lock-guarded multichannel float FIFO with monotonic read and write counters.
// A writer that runs ahead overwrites the oldest frames; a reader that lags more than
// maxLagFrames skips ahead to half of it, so latency stays bounded; a starved reader gets zeros.
//
// Threads: configure() on the main thread; write() on the capture queue or the tap thread;
// read() on an audio render thread. Every operation holds `mutex_` for its whole duration
// (including the copy) and takes no other lock. Only configure() allocates.
#include <cstdint>
#include <mutex>
#include <vector>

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

  std::int64_t readIndex() const;
  std::int64_t writeIndex() const;
  std::int64_t channels() const;
  std::int64_t capacity() const;

 private:
  void afterWrite(std::int64_t frames);

  mutable std::mutex mutex_;
  std::vector<std::vector<float>> storage_;
  std::int64_t channels_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t readIndex_ = 0;
  std::int64_t writeIndex_ = 0;
  std::int64_t maxLagFrames_ = 2048;
};

}  // namespace orvella
