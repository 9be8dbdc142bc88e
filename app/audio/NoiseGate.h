#pragma once
// The noise gate at the end of the noise chain: a peak follower keyed on the loudest channel
// (instant attack, 50 ms decay) holds the gate open for 150 ms after it last exceeded the
// threshold; the common gain opens with a 2 ms and closes with a 120 ms time constant towards
// 0.03 (about -30.5 dB; the gate never closes to silence).
//
// Lifecycle: prepare() for a sample rate (the time constants), reset() back to open, process() in
// place.
//
// Threads: the audio render thread only (owned by the noise chain); no locks, no allocation.
#include <cstddef>
#include <cstdint>

namespace orvella {

class NoiseGate {
 public:
  NoiseGate() { prepare(48000); }
  void prepare(double sampleRate) noexcept;
  double sampleRate() const { return sampleRate_; }
  // Gates `frames` samples of each of the `channelCount` channels in place.
  void process(float* const* channels, std::size_t channelCount, std::int64_t frames, float thresholdDB) noexcept;
  // Envelope 0, gain 1 (open), no hold.
  void reset() noexcept;

  float envelope() const { return envelope_; }
  float gain() const { return gain_; }
  std::int64_t holdRemaining() const { return holdRemaining_; }

 private:
  double sampleRate_ = 0;
  float envelopeDecay_ = 0, openCoefficient_ = 0, closeCoefficient_ = 0;
  std::int64_t holdLength_ = 0;
  float thresholdDB_ = 0, threshold_ = 1;
  float envelope_ = 0.0f;
  float gain_ = 1.0f;
  std::int64_t holdRemaining_ = 0;
};

}  // namespace orvella
