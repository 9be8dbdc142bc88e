/*
 * Applies the mixer's output volume to its summed signal. The volume is stored as an atomic
 * target, prepare() sets up a 10 ms ramp starting at that target, and each render ramps toward the
 * latest target.
 */
#include "platform/audio/engine/AudioMixerNode.h"

#include <algorithm>
#include <cmath>

namespace orvella {

void AudioMixerNode::setOutputVolume(float volume) {
  // NaN is stored as 0 rather than passed to clamp. For example, 1.5 is stored as 1.0.
  volume_.store(std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f));
}

void AudioMixerNode::prepare(const AudioFormat& format, std::uint32_t) {
  // At 48000 Hz this gives 480 frames.
  ramp_.setRampFrames(static_cast<std::uint32_t>(format.sampleRate * 0.01));
  ramp_.jumpTo(volume_.load());
}

void AudioMixerNode::renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp&) {
  float* channels[kMaxAudioBuffers];
  for (std::uint32_t b = 0; b < io.numberBuffers; ++b) channels[b] = static_cast<float*>(io.buffers[b].data);
  ramp_.apply(channels, io.numberBuffers, frames, volume_.load(std::memory_order_relaxed));
}

}  // namespace orvella
