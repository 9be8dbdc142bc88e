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
    float a = std::fabs(samples[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

}  // namespace

void AudioCaptureSink::setRing(std::shared_ptr<AudioRingBuffer> ring) {
  std::lock_guard lock(mutex_);
  ring_ = std::move(ring);
}

void AudioCaptureSink::setPeakHandler(PeakHandler handler) {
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
  std::shared_ptr<AudioRingBuffer> ring;
  std::shared_ptr<const PeakHandler> peakHandler;
  std::shared_ptr<const RawSampleHandler> rawSampleHandler;
  {
    std::lock_guard lock(mutex_);
    ring = ring_;
    peakHandler = peakHandler_;
    rawSampleHandler = rawSampleHandler_;
  }
  if (!ring) return;
  const std::int64_t frames = buffer.numSamples();
  if (frames < 1) return;

  AudioBufferList list;
  const OSStatus status = buffer.getAudioBufferList(list, 2);
  if (status != noErr) {
    if (!loggedFirstBuffer_.exchange(true)) {
      DebugLog::log("capture sink: ABL extraction failed status=" + std::to_string(status));
    }
    return;
  }

  ring->write(&list, frames);

  // The handlers see channel 0 as far as the buffer really holds samples, never past its end.
  const float* channel0 = list.numberBuffers > 0 ? static_cast<const float*>(list.buffers[0].data) : nullptr;
  const std::int64_t held = channel0 ? std::min<std::int64_t>(frames, list.buffers[0].dataByteSize / 4) : 0;
  if (rawSampleHandler && channel0 && held > 0) (*rawSampleHandler)(channel0, held);
  const float peak = channel0 ? peakOf(channel0, held) : 0.0f;
  if (peakHandler && channel0) (*peakHandler)(peak);

  if (!loggedFirstBuffer_.exchange(true)) {
    DebugLog::log("capture sink firing, first buffer frames=" + std::to_string(frames) +
                  " buffers=" + std::to_string(list.numberBuffers) + " peak=" + logNumber(peak));
  }
}

}  // namespace orvella
