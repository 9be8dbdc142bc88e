#pragma once
// The audio self-tests' test tone: a 440 Hz sine of amplitude 0.25 at 48 kHz, the same samples on
// every channel, from a source node with a phase of its own.
//
// Threads: the node's render block runs on its engine's render thread (or the offline caller);
// the phase is touched only there.
#include <memory>

#include "platform/audio/engine/AudioSourceNode.h"

namespace orvella {

class TestTone {
 public:
  static constexpr float kAmplitude = 0.25f;
  // 2π · 440 / 48000 and 2π, in single precision.
  static constexpr float kPhaseStep = 0.05759586f;
  static constexpr float kTwoPi = 6.283185f;

  // A source node of `format` playing the tone from phase 0.
  static std::shared_ptr<AudioSourceNode> sourceNode(const AudioFormat& format);
};

}  // namespace orvella
