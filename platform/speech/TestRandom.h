#pragma once
// Tests only: reproducible random weights and frames for comparing fast paths with plain loops.
#include <random>
#include <vector>

namespace orvella::speech::testing {

inline std::vector<float> randomValues(std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

}  // namespace orvella::speech::testing
