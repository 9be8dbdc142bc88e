/*
 * Scales blocks in place by a gain that moves linearly towards a target in rampFrames_ equal
 * steps. apply() starts a new ramp only when the target changes, and current_ and rampLeft_ carry
 * the ramp across calls.
 */
#include "platform/audio/units/GainRamp.h"

#include <algorithm>
#include <cstring>

namespace orvella {
namespace {

// x[0 … n) *= gain, four samples at a time.
void scale(float* x, std::uint32_t n, float gain) {
  using Four = float __attribute__((vector_size(16)));
  // memcpy lets the four-float vector load and store unaligned samples; the tail loop below takes
  // the last n % 4 samples.
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Four v;
    std::memcpy(&v, x + i, sizeof v);
    v *= gain;
    std::memcpy(x + i, &v, sizeof v);
  }
  for (; i < n; ++i) x[i] *= gain;
}

}  // namespace

void GainRamp::jumpTo(float gain) {
  current_ = target_ = gain;
  rampLeft_ = 0;
}

void GainRamp::apply(float* const* channels, std::uint32_t channelCount, std::uint32_t frames, float target) {
  if (target != target_) {
    target_ = target;
    rampLeft_ = rampFrames_;
    step_ = (target - current_) / static_cast<float>(rampFrames_);
  }
  const std::uint32_t ramped = std::min(frames, rampLeft_);
  for (std::uint32_t c = 0; c < channelCount; ++c) {
    float* x = channels[c];
    float g = current_;
    for (std::uint32_t i = 0; i < ramped; ++i) {
      // The gain steps before the multiply, so the last frame of a ramp is scaled by the target
      // itself.
      g += step_;
      x[i] *= g;
    }
    // If the ramp ends inside this block, the rest is scaled by target_; otherwise ramped equals
    // frames and nothing is left to scale.
    const float steady = ramped == rampLeft_ ? target_ : g;
    if (steady != 1.0f) scale(x + ramped, frames - ramped, steady);
  }
  if (ramped > 0) {
    rampLeft_ -= ramped;
    // Every channel started from the same current_, so it advances once, after all channels; e.g.
    // 100 of 480 frames from 1 towards 0.5 leave 1 − 100·0.5/480 ≈ 0.896.
    current_ = rampLeft_ == 0 ? target_ : current_ + step_ * static_cast<float>(ramped);
  }
}

}  // namespace orvella
