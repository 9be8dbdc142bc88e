/*
 * Gates every channel with one gain computed per sample from the loudest channel. A peak envelope
 * with instant attack and exponential decay, a hold counter reloaded whenever the envelope exceeds
 * the threshold, and a one-pole smoother move the gain toward 1 or the closed gain. prepare()
 * turns the time constants into per-sample coefficients for a rate and then resets; process()
 * carries envelope, hold and gain across calls.
 */
#include "app/audio/NoiseGate.h"

#include <cmath>

namespace orvella {
namespace {

constexpr float kClosedGain = 0.03f;

}  // namespace

void NoiseGate::prepare(double rate) noexcept {
  const auto sampleRate = static_cast<float>(rate);
  sampleRate_ = rate;
  // Per-sample decay for 50 ms, for example exp(-1/2400) at 48 kHz.
  envelopeDecay_ = std::exp(-1.0f / (0.05f * sampleRate));
  // 150 ms in samples: 7200 at 48 kHz.
  holdLength_ = static_cast<std::int64_t>(0.15f * sampleRate);
  openCoefficient_ = std::exp(-1.0f / (0.002f * sampleRate));
  closeCoefficient_ = std::exp(-1.0f / (0.12f * sampleRate));
  reset();
}

void NoiseGate::process(float* const* channels, std::size_t channelCount, std::int64_t frames,
                        float thresholdDB) noexcept {
  // Converted only when the threshold changes; -40 dB gives 0.01.
  if (thresholdDB != thresholdDB_) {
    thresholdDB_ = thresholdDB;
    threshold_ = std::pow(10.0f, thresholdDB / 20.0f);
  }
  const float threshold = threshold_;
  const float envelopeDecay = envelopeDecay_;
  const std::int64_t holdLength = holdLength_;
  const float openCoefficient = openCoefficient_;
  const float closeCoefficient = closeCoefficient_;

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
      // Reloaded on every sample above the threshold, so the gate stays open holdLength samples
      // past the last one.
      holdRemaining_ = holdLength;
      target = 1.0f;
    }
    if (holdRemaining_ > 0) {
      --holdRemaining_;
      target = 1.0f;
    }
    // Fast coefficient to open, slow one to close: after one closing time constant the gain is
    // 0.03 + 0.97/e.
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
