#include "app/audio/NoiseGate.h"

#include <cmath>

namespace orvella {
namespace {

constexpr float kClosedGain = 0.03f;

}  // namespace

void NoiseGate::process(float* const* channels, std::size_t channelCount, std::int64_t frames, float thresholdDB,
                        float sampleRate) noexcept {
  const float threshold = std::pow(10.0f, thresholdDB / 20.0f);
  const float envelopeDecay = std::exp(-1.0f / (0.05f * sampleRate));
  const auto holdLength = static_cast<std::int64_t>(0.15f * sampleRate);
  const float openCoefficient = std::exp(-1.0f / (0.002f * sampleRate));
  const float closeCoefficient = std::exp(-1.0f / (0.12f * sampleRate));

  for (std::int64_t j = 0; j < frames; ++j) {
    float peak = 0.0f;
    for (std::size_t c = 0; c < channelCount; ++c) {
      const float a = std::fabs(channels[c][j]);
      if (a > peak) peak = a;
    }
    const float decayed = envelope_ * envelopeDecay;
    envelope_ = peak > decayed ? peak : decayed;

    float target = kClosedGain;
    if (envelope_ > threshold) {
      holdRemaining_ = holdLength;
      target = 1.0f;
    }
    if (holdRemaining_ > 0) {
      --holdRemaining_;
      target = 1.0f;
    }
    const float c = target > gain_ ? openCoefficient : closeCoefficient;
    gain_ = gain_ + (target - gain_) * (1.0f - c);
    for (std::size_t ch = 0; ch < channelCount; ++ch) channels[ch][j] *= gain_;
  }
}

void NoiseGate::reset() noexcept {
  envelope_ = 0.0f;
  gain_ = 1.0f;
  holdRemaining_ = 0;
}

}  // namespace orvella
