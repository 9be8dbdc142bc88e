#pragma once
// Deterministic test signals for the noise-chain tests.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace orvella::testsignals {

// Uniform white noise in [-amplitude, amplitude].
inline std::vector<float> noise(std::size_t frames, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> x(frames);
  for (auto& v : x) v = dist(rng);
  return x;
}

enum class NoiseColour { white, pink, brown };

// Gaussian noise of the given colour scaled to an RMS of `rms` (deterministic for a seed): white;
// pink by Paul Kellet's filter (-3 dB per octave within 0.05 dB above 10 Hz); brown by a leaky
// integrator, -6 dB per octave above 20 Hz, flat below (as a microphone's own high pass leaves it;
// a lower corner would put most of its power below the audible band).
inline std::vector<float> colouredNoise(std::size_t frames, NoiseColour colour, double rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> x(frames);
  double b[7] = {}, walk = 0;
  for (auto& v : x) {
    const double w = gauss(rng);
    switch (colour) {
      case NoiseColour::white:
        v = w;
        break;
      case NoiseColour::pink:
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        break;
      case NoiseColour::brown:
        walk = 0.99738 * walk + w;
        v = walk;
        break;
    }
  }
  double power = 0;
  for (double v : x) power += v * v;
  const double g = power > 0 ? rms / std::sqrt(power / static_cast<double>(frames)) : 0.0;
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(g * x[i]);
  return out;
}

// A sine at `hz` (48 kHz) added to x from `from` on.
inline void addSine(std::vector<float>& x, double hz, float amplitude, std::size_t from = 0) {
  for (std::size_t t = from; t < x.size(); ++t) {
    x[t] += amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t - from) / 48000.0));
  }
}

}  // namespace orvella::testsignals
