#pragma once
// The equaliser unit: an effect unit with N bands and a global gain (ParametricEqualizer.h),
// which the engine graph runs like any effect (bypass, parameters, taps).
//
// Threads: bands and global gain from any thread while the engine runs (atomics); the
// processing runs on the render thread.
#include <cstddef>

#include "platform/audio/engine/AudioUnitEffect.h"
#include "platform/audio/units/ParametricEqualizer.h"

namespace orvella {

class AudioUnitEQ final : public AudioUnitEffect {
 public:
  explicit AudioUnitEQ(std::size_t numberOfBands);

  std::size_t numberOfBands() const { return equalizer_->bandCount(); }
  EQFilterParameters& band(std::size_t index) { return equalizer_->band(index); }
  void setGlobalGain(float decibels) { equalizer_->setGlobalGain(decibels); }
  float globalGain() const { return equalizer_->globalGain(); }

 private:
  ParametricEqualizer* equalizer_;  // owned by the effect
};

}  // namespace orvella
