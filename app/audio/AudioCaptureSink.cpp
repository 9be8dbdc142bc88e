/*
 * The device thread's captureOutput writes each block into the current ring and, without locks,
 * pushes channel 0's samples and a per-block record of peak and queued count into two
 * single-producer queues. drain, run on a timer's queue, pops those records in capture order and
 * calls the handlers it copied under the mutex. The first-buffer log line crosses threads the same
 * way: the device thread fills the pending fields and publishes a Pending value with release, and
 * drain takes it with an acquire exchange. startDraining and stopDraining route the timer's calls
 * through a shared gate, so a drain in progress finishes before the sink pointer is cleared.
 */
#include "app/audio/AudioCaptureSink.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

// Largest |sample| of the first n floats; a NaN never raises it.
float peakOf(const float* samples, std::int64_t n) {
  float peak = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    // fabs of NaN is NaN and NaN > peak is false, so NaN samples leave the peak unchanged; {-0.8,
    // 0.5, NaN} gives 0.8.
    float a = std::fabs(samples[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

}  // namespace

// drain resizes drained_ to one block's queued count, which never exceeds the raw queue's
// capacity, so with this reserve the resize does not allocate.
AudioCaptureSink::AudioCaptureSink() { drained_.reserve(raw_.capacity()); }

AudioCaptureSink::~AudioCaptureSink() { stopDraining(); }

void AudioCaptureSink::setRing(std::shared_ptr<AudioRingBuffer> ring) {
  std::lock_guard lock(mutex_);
  ring_.store(ring.get(), std::memory_order_release);
  // rings_ keeps a replaced ring alive while the device thread may still write through the raw
  // pointer it loaded; setting the same ring twice stores it once.
  if (ring && std::find(rings_.begin(), rings_.end(), ring) == rings_.end()) rings_.push_back(std::move(ring));
}

void AudioCaptureSink::setPeakHandler(PeakHandler handler) {
  // Handlers are held as shared pointers to const so drain can copy them under the lock and call
  // them outside it; an empty function is stored as null.
  auto shared = handler ? std::make_shared<const PeakHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(mutex_);
  peakHandler_ = std::move(shared);
}

void AudioCaptureSink::setRawSampleHandler(RawSampleHandler handler) {
  auto shared = handler ? std::make_shared<const RawSampleHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(mutex_);
  rawSampleHandler_ = std::move(shared);
}

void AudioCaptureSink::captureOutput(const AudioSampleBuffer& buffer) {
  AudioRingBuffer* ring = ring_.load(std::memory_order_acquire);
  if (!ring) return;
  const std::int64_t frames = buffer.numSamples();
  if (frames < 1) return;

  AudioBufferList list;
  const OSStatus status = buffer.getAudioBufferList(list, 2);
  if (status != noErr) {
    // The exchange lets only the first failure of a build record its status; it also sets the
    // flag, so later good blocks of that build log no firing line.
    if (!loggedFirstBuffer_.exchange(true)) {
      pendingStatus_ = status;
      pending_.store(Pending::extractionFailed, std::memory_order_release);
    }
    return;
  }

  ring->write(&list, frames);

  // The handlers see channel 0 as far as the buffer really holds samples, never past its end.
  const float* channel0 = list.numberBuffers > 0 ? static_cast<const float*>(list.buffers[0].data) : nullptr;
  // dataByteSize / 4 counts the floats actually present; 512 frames announced with 16 bytes in
  // channel 0 gives held = 4.
  const std::int64_t held = channel0 ? std::min<std::int64_t>(frames, list.buffers[0].dataByteSize / 4) : 0;
  const float peak = channel0 ? peakOf(channel0, held) : 0.0f;
  if (channel0) {
    // A drain that fell far behind loses blocks rather than holding up the device.
    const bool queuedRaw = held > 0 && raw_.size() + static_cast<std::size_t>(held) <= raw_.capacity() &&
                           raw_.push(channel0, static_cast<std::size_t>(held));
    blocks_.push(Block{peak, queuedRaw ? held : 0});
  }

  if (!loggedFirstBuffer_.exchange(true)) {
    // These plain fields are written before the release store of pending_, and drain reads them
    // only after its acquire exchange, which orders the reads after the writes.
    pendingFrames_ = frames;
    pendingBuffers_ = list.numberBuffers;
    pendingPeak_ = peak;
    pending_.store(Pending::firing, std::memory_order_release);
  }
}

void AudioCaptureSink::drain() {
  std::shared_ptr<const PeakHandler> peakHandler;
  std::shared_ptr<const RawSampleHandler> rawSampleHandler;
  {
    std::lock_guard lock(mutex_);
    peakHandler = peakHandler_;
    rawSampleHandler = rawSampleHandler_;
  }
  // Exchanging with none means each pending line is logged exactly once.
  switch (pending_.exchange(Pending::none, std::memory_order_acquire)) {
    case Pending::none:
      break;
    case Pending::firing:
      DebugLog::log("capture sink firing, first buffer frames=" + std::to_string(pendingFrames_) +
                    " buffers=" + std::to_string(pendingBuffers_) + " peak=" + logNumber(pendingPeak_));
      break;
    case Pending::extractionFailed:
      DebugLog::log("capture sink: ABL extraction failed status=" + std::to_string(pendingStatus_));
      break;
  }
  // Raw samples first, peak second, block by block, as they were captured.
  for (Block block; blocks_.pop(block);) {
    if (block.rawFrames > 0) {
      // rawFrames is exactly what captureOutput pushed for this block, so the pop takes this
      // block's samples and no others.
      drained_.resize(static_cast<std::size_t>(block.rawFrames));
      raw_.pop(drained_.data(), drained_.size());
      if (rawSampleHandler) (*rawSampleHandler)(drained_.data(), block.rawFrames);
    }
    if (peakHandler) (*peakHandler)(block.peak);
  }
}

void AudioCaptureSink::startDraining(const rt::DispatchQueue& queue, rt::Duration interval) {
  // An earlier timer is stopped first, so at most one timer drains this sink.
  stopDraining();
  auto gate = std::make_shared<DrainGate>();
  gate->sink = this;
  auto timer = std::make_unique<rt::RepeatingTimer>(queue, interval, [gate] {
    std::lock_guard lock(gate->mutex);
    // Holding the gate's mutex makes stopDraining wait for this drain to finish before it clears
    // sink.
    if (gate->sink) gate->sink->drain();
  });
  timer->start();
  std::lock_guard lock(mutex_);
  drainGate_ = std::move(gate);
  drainTimer_ = std::move(timer);
}

void AudioCaptureSink::stopDraining() {
  std::shared_ptr<DrainGate> gate;
  std::unique_ptr<rt::RepeatingTimer> timer;
  {
    std::lock_guard lock(mutex_);
    gate = std::move(drainGate_);
    timer = std::move(drainTimer_);
  }
  // The timer is destroyed outside mutex_; closing the gate then waits for a running drain, and
  // any later callback sees null and does nothing.
  timer.reset();
  if (gate) {
    std::lock_guard lock(gate->mutex);
    gate->sink = nullptr;
  }
}

}  // namespace orvella
