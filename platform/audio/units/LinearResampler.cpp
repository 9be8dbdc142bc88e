/*
 * Converts the rate by treating the input as one stream with last_ at index 0, interpolating at
 * position_, which advances by step_ per output. After each call the consumed inputs are dropped:
 * last_ becomes the last one used and position_ is reduced by their count, so the next call
 * continues seamlessly.
 */
#include "platform/audio/units/LinearResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvella {

void LinearResampler::configure(double inputRate, double outputRate, std::uint32_t channels) {
  // A non-positive rate gives step 1, which means pass-through.
  step_ = inputRate > 0 && outputRate > 0 ? inputRate / outputRate : 1.0;
  // Position 1 with last_ = 0 puts the first output exactly on the first input sample.
  position_ = 1.0;
  channels_ = std::min<std::uint32_t>(channels, kMaxAudioBuffers);
  last_.fill(0.0f);
}

std::uint32_t LinearResampler::maximumOutputFor(std::uint32_t inputFrames) const {
  // The + 2 covers the fractional position carried over; e.g. 480 inputs at 44.1 → 48 kHz give
  // ⌈480 / 0.91875⌉ + 2 = 525.
  return static_cast<std::uint32_t>(std::ceil(inputFrames / step_)) + 2;
}

std::uint32_t LinearResampler::maximumInputFor(std::uint32_t outputFrames) const {
  return static_cast<std::uint32_t>(std::ceil(outputFrames * step_)) + 2;
}

std::uint32_t LinearResampler::process(const float* const* input, std::uint32_t inputAvailable, float* const* output,
                                       std::uint32_t outputWanted, std::uint32_t& inputUsed) {
  const std::uint32_t channels = channels_;
  if (passesThrough()) {
    const std::uint32_t n = std::min(inputAvailable, outputWanted);
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (n > 0) std::memcpy(output[c], input[c], n * sizeof(float));
    }
    inputUsed = n;
    return n;
  }
  // Sample j of the stream is last_ for j = 0 and input[j − 1] after it.
  auto sample = [&](std::uint32_t c, std::uint32_t j) { return j == 0 ? last_[c] : input[c][j - 1]; };
  std::uint32_t produced = 0;
  while (produced < outputWanted) {
    const auto i = static_cast<std::uint32_t>(position_);
    // The upper sample, stream index i + 1, is input[i], so i must be below inputAvailable.
    if (i + 1 > inputAvailable) break;
    const auto f = static_cast<float>(position_ - i);
    for (std::uint32_t c = 0; c < channels; ++c) {
      const float a = sample(c, i), b = sample(c, i + 1);
      output[c][produced] = a + (b - a) * f;
    }
    ++produced;
    position_ += step_;
  }
  // Inputs up to stream index ⌊position_⌋ lie behind the next output. When step_ > 1 the position
  // can run past the input; it is capped here, and position_ stays ≥ 1 for the next call.
  inputUsed = std::min(static_cast<std::uint32_t>(position_), inputAvailable);
  if (inputUsed > 0) {
    for (std::uint32_t c = 0; c < channels; ++c) last_[c] = input[c][inputUsed - 1];
    position_ -= inputUsed;
  }
  return produced;
}

}  // namespace orvella
