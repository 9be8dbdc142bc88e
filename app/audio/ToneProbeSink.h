#pragma once
// The loopback self-test's recorder delegate: counts the captured buffers and keeps the largest
// magnitude of their first channel.
//
// Threads: captureOutput() on the recorder's delegate queue; the reads and resetPeak() on the
// main queue. `mutex_` guards both fields, held only to merge one buffer's peak or to read.
#include <cstdint>
#include <mutex>

#include "platform/audio/buffers/AudioSampleBuffer.h"

namespace orvella {

class ToneProbeSink final : public AudioSampleBufferDelegate {
 public:
  void captureOutput(const AudioSampleBuffer& buffer) override;

  float maxPeak() const;
  std::int64_t bufferCount() const;
  // Forgets the peak; the buffer count keeps counting.
  void resetPeak();

 private:
  mutable std::mutex mutex_;
  float maxPeak_ = 0;
  std::int64_t bufferCount_ = 0;
};

}  // namespace orvella
