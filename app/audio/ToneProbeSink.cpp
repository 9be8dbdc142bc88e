/*
 * Handles each delegate callback in two steps. The count is raised first, then the first channel's
 * peak is computed without the lock and merged under it, so the lock is held only briefly.
 */
#include "app/audio/ToneProbeSink.h"

#include <algorithm>
#include <cmath>

namespace orvella {

void ToneProbeSink::captureOutput(const AudioSampleBuffer& buffer) {
  {
    std::lock_guard lock(mutex_);
    ++bufferCount_;  // every callback, also an empty buffer
  }
  const std::int64_t n = buffer.numSamples();
  if (n < 1) return;
  AudioBufferList list;
  // If the list cannot be had, the count stays raised but the peak is left unchanged.
  if (buffer.getAudioBufferList(list, 2) != noErr) return;
  if (list.numberBuffers < 1 || !list.buffers[0].data) return;
  const auto* samples = static_cast<const float*>(list.buffers[0].data);
  const auto available = static_cast<std::int64_t>(list.buffers[0].dataByteSize / sizeof(float));
  float peak = 0;
  // The scan covers only samples that both the buffer claims and the first list buffer holds, so a
  // short first buffer is never overrun.
  for (std::int64_t i = 0; i < std::min(n, available); ++i) {
    const float magnitude = std::fabs(samples[i]);
    if (magnitude > peak) peak = magnitude;
  }
  std::lock_guard lock(mutex_);
  // The largest value across buffers is kept until resetPeak().
  if (peak > maxPeak_) maxPeak_ = peak;
}

float ToneProbeSink::maxPeak() const {
  std::lock_guard lock(mutex_);
  return maxPeak_;
}

std::int64_t ToneProbeSink::bufferCount() const {
  std::lock_guard lock(mutex_);
  return bufferCount_;
}

void ToneProbeSink::resetPeak() {
  std::lock_guard lock(mutex_);
  maxPeak_ = 0;
}

}  // namespace orvella
