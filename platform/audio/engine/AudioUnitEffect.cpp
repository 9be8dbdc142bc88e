/*
 * Runs an effect processor in the graph with a crossfading bypass. make() builds the one known
 * component. The parameter calls check scope and element, then pass through to the processor.
 * prepare() resets the processor and sizes the dry copy and fade step for the format.
 * renderInPlace() either processes, passes the signal through, or blends processed and dry signal
 * while the wet weight moves toward the bypass target.
 */
#include "platform/audio/engine/AudioUnitEffect.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/units/DynamicsProcessor.h"

namespace orvella {

std::shared_ptr<AudioUnitEffect> AudioUnitEffect::make(const AudioComponentDescription& d) {
  if (d == AudioComponentDescription{kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor,
                                     kAudioUnitManufacturer_Apple}) {
    // new is used because the constructor is protected, which make_shared cannot reach.
    return std::shared_ptr<AudioUnitEffect>(new AudioUnitEffect(std::make_unique<DynamicsProcessor>()));
  }
  // Any other description, including a different manufacturer, gives null.
  return nullptr;
}

AudioUnitEffect::AudioUnitEffect(std::unique_ptr<EffectProcessor> processor) : processor_(std::move(processor)) {}

OSStatus AudioUnitEffect::setParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                                       float value) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  return processor_->setParameter(parameter, value);
}

OSStatus AudioUnitEffect::getParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                                       float& value) const {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  return processor_->getParameter(parameter, value);
}

void AudioUnitEffect::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  // A channel count of 0 becomes 1, and counts above kMaxAudioBuffers are capped to the size of
  // the render arrays.
  const std::uint32_t channels = std::clamp<std::uint32_t>(format.channelCount, 1, kMaxAudioBuffers);
  processor_->prepare(format.sampleRate, channels, maximumFrames);
  processor_->reset();
  // One region of maximumFrames per channel, allocated here so that render does not allocate. For
  // example, 2 channels × 512 frames gives 1024 floats.
  dry_.assign(static_cast<std::size_t>(channels) * maximumFrames, 0.0f);
  maximumFrames_ = maximumFrames;
  // The wet weight changes per frame over 10 ms. At 48000 Hz the step is 1/480, so a full fade
  // takes 480 frames. The max keeps the step at no more than 1.
  fadeStep_ = 1.0f / std::max(1.0f, static_cast<float>(format.sampleRate * 0.01));
  // Starting at the target means the first render takes the steady path with no fade.
  wet_ = bypass_.load() ? 0.0f : 1.0f;
}

void AudioUnitEffect::renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp&) {
  const float target = bypass_.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
  float* channels[kMaxAudioBuffers];
  for (std::uint32_t b = 0; b < io.numberBuffers; ++b) channels[b] = static_cast<float*>(io.buffers[b].data);
  if (wet_ == target) {
    if (target == 1.0f) processor_->process(channels, io.numberBuffers, frames);
    return;  // steadily bypassed: the signal passes untouched
  }
  // The processor's state is cleared only when leaving full bypass, so stale state from before the
  // bypass is not heard.
  if (wet_ == 0.0f) processor_->reset();  // the bypass ends: start from a clear state
  // Crossfade: keep the plain signal, process, then mix the two with a moving weight.
  for (std::uint32_t b = 0; b < io.numberBuffers; ++b) {
    // The copy is taken before processing, so dry_ holds the input. frames must not exceed the
    // prepared maximumFrames.
    std::memcpy(dry_.data() + static_cast<std::size_t>(b) * maximumFrames_, channels[b], frames * sizeof(float));
  }
  processor_->process(channels, io.numberBuffers, frames);
  const float step = target > wet_ ? fadeStep_ : -fadeStep_;
  float wet = wet_;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Moves one step per frame and clamps. A fade that ends mid-buffer holds at 0 or 1, and the
    // next render takes the steady path.
    wet = std::clamp(wet + step, 0.0f, 1.0f);
    for (std::uint32_t b = 0; b < io.numberBuffers; ++b) {
      const float dry = dry_[static_cast<std::size_t>(b) * maximumFrames_ + i];
      // Linear blend: wet 0 gives the dry signal and wet 1 gives the processed signal.
      channels[b][i] = dry + (channels[b][i] - dry) * wet;
    }
  }
  wet_ = wet;
}

}  // namespace orvella
