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

// A sine at `hz` (48 kHz) added to x from `from` on.
inline void addSine(std::vector<float>& x, double hz, float amplitude, std::size_t from = 0) {
  for (std::size_t t = from; t < x.size(); ++t) {
    x[t] += amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t - from) / 48000.0));
  }
}

}  // namespace orvella::testsignals
