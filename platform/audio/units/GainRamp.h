#pragma once
// A gain that glides linearly to each new target over a fixed number of frames, so that a volume
// or makeup change does not click. A new target ramps from wherever the gain is at that moment.
//
// Threads: one owner, the render thread; nothing allocates.
#include <cstdint>

namespace orvella {

class GainRamp {
 public:
  void setRampFrames(std::uint32_t frames) { rampFrames_ = frames > 0 ? frames : 1; }
  // Sets the gain at once, without a ramp.
  void jumpTo(float gain);
  // Multiplies `frames` frames of every channel by the gain, moving it towards `target`.
  void apply(float* const* channels, std::uint32_t channelCount, std::uint32_t frames, float target);

 private:
  float current_ = 1, target_ = 1, step_ = 0;
  std::uint32_t rampFrames_ = 480, rampLeft_ = 0;
};

}  // namespace orvella
