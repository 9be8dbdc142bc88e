#pragma once
// The audio data output's delegate: copies each captured block into the capture ring, hands
// channel 0 to the mic check (raw samples) and to the calibration (peak), and logs the first
// block after every engine build.
//
// Threads: captureOutput() runs on the capture queue "orvella.audiocapture"; the engine build
// replaces ring and handlers on the main thread while a previous session may still deliver, so
// they are swapped under `mutex_` (held only to copy the references, never across a handler).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/audio/AudioRingBuffer.h"
#include "platform/audio/buffers/AudioSampleBuffer.h"

namespace orvella {

class AudioCaptureSink final : public AudioSampleBufferDelegate {
 public:
  using PeakHandler = std::function<void(float)>;
  using RawSampleHandler = std::function<void(const float*, std::int64_t)>;

  void setRing(std::shared_ptr<AudioRingBuffer> ring);
  void setPeakHandler(PeakHandler handler);
  void setRawSampleHandler(RawSampleHandler handler);
  void setLoggedFirstBuffer(bool logged) { loggedFirstBuffer_.store(logged); }
  bool loggedFirstBuffer() const { return loggedFirstBuffer_.load(); }

  void captureOutput(const AudioSampleBuffer& buffer) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<AudioRingBuffer> ring_;
  std::shared_ptr<const PeakHandler> peakHandler_;
  std::shared_ptr<const RawSampleHandler> rawSampleHandler_;
  std::atomic<bool> loggedFirstBuffer_{false};
};

}  // namespace orvella
