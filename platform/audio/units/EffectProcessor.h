#pragma once
// The signal processing behind an effect unit, in the one lifecycle every processor here has:
// prepare() allocates for a format, reset() clears the state, process() works in place.
//
// Threads: prepare() on the engine's thread while the engine is stopped; reset() and process() on
// the render thread, allocation-free; parameters from any thread (the processors keep them in
// atomics and pick them up at the start of the next process()).
#include <cstdint>

#include "platform/audio/units/AudioUnitTypes.h"

namespace orvella {

class EffectProcessor {
 public:
  virtual ~EffectProcessor() = default;
  virtual void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) = 0;
  virtual void reset() = 0;
  virtual void process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) = 0;
  virtual OSStatus setParameter(AudioUnitParameterID, float) { return kAudioUnitErr_InvalidParameter; }
  virtual OSStatus getParameter(AudioUnitParameterID, float&) const { return kAudioUnitErr_InvalidParameter; }
};

}  // namespace orvella
