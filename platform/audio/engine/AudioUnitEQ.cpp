/*
 * Wraps a parametric equaliser in an effect unit and keeps a typed pointer to it for band access.
 */
#include "platform/audio/engine/AudioUnitEQ.h"

namespace orvella {

AudioUnitEQ::AudioUnitEQ(std::size_t numberOfBands)
    : AudioUnitEffect(std::make_unique<ParametricEqualizer>(numberOfBands)),
      equalizer_(static_cast<ParametricEqualizer*>(&processor())) {}

}  // namespace orvella
