#pragma once
// The audio data output's delegate: copies each captured block into the capture ring, hands
// channel 0 to the mic check (raw samples) and to the calibration (peak), and logs the first
// block after every engine build.
//
// Threads: captureOutput() runs on the capture device's I/O thread (the sink asks the session for
// that): it writes the ring and queues channel 0 and the block's peak in queues made in advance,
// taking no lock, allocating nothing and logging nothing. drain() runs the handlers and writes the
// log lines for what was queued, on the capture queue "orvella.audiocapture", where
// startDraining() sets a timer doing it. Ring and handlers are replaced on the main thread; the
// ring the device thread writes is published atomically, and a replaced ring is kept until the
// sink goes away (a callback may still hold it).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/audio/AudioRingBuffer.h"
#include "platform/audio/buffers/AudioSampleBuffer.h"
#include "platform/audio/buffers/SpscQueue.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class AudioCaptureSink final : public AudioSampleBufferDelegate {
 public:
  using PeakHandler = std::function<void(float)>;
  using RawSampleHandler = std::function<void(const float*, std::int64_t)>;

  AudioCaptureSink();
  ~AudioCaptureSink() override;

  void setRing(std::shared_ptr<AudioRingBuffer> ring);
  void setPeakHandler(PeakHandler handler);
  void setRawSampleHandler(RawSampleHandler handler);
  void setLoggedFirstBuffer(bool logged) { loggedFirstBuffer_.store(logged); }
  bool loggedFirstBuffer() const { return loggedFirstBuffer_.load(); }

  bool capturesOnDeviceThread() const override { return true; }
  void captureOutput(const AudioSampleBuffer& buffer) override;

  // Runs the handlers for the blocks captured since the last drain and writes their log lines.
  void drain();
  // drain() on `queue` every `interval` until the sink goes away or stopDraining().
  void startDraining(const rt::DispatchQueue& queue, rt::Duration interval);
  void stopDraining();

 private:
  struct Block {
    float peak;
    std::int64_t rawFrames;  // channel 0 samples queued for the raw handler (0: none, or dropped)
  };
  enum class Pending : int { none, firing, extractionFailed };

  std::atomic<AudioRingBuffer*> ring_{nullptr};  // what the device thread writes to
  std::mutex mutex_;                              // guards the fields below (never on the device thread)
  std::vector<std::shared_ptr<AudioRingBuffer>> rings_;  // the current one last
  std::shared_ptr<const PeakHandler> peakHandler_;
  std::shared_ptr<const RawSampleHandler> rawSampleHandler_;
  // The timer's block drains through the gate, which stopDraining() closes after a drain in
  // progress finished (a cancelled timer may still be running its last call).
  struct DrainGate {
    std::mutex mutex;
    AudioCaptureSink* sink = nullptr;
  };
  std::shared_ptr<DrainGate> drainGate_;
  std::unique_ptr<rt::RepeatingTimer> drainTimer_;

  SpscQueue<Block> blocks_{512};
  SpscQueue<float> raw_{32768};
  std::vector<float> drained_;  // drain() only
  std::atomic<bool> loggedFirstBuffer_{false};
  // The one log line of a build, filled in by the device thread for drain() to write.
  std::atomic<Pending> pending_{Pending::none};
  std::int64_t pendingFrames_ = 0;
  std::uint32_t pendingBuffers_ = 0;
  float pendingPeak_ = 0;
  OSStatus pendingStatus_ = noErr;
};

}  // namespace orvella
