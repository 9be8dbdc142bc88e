#pragma once
// Element-wise activations of the networks, in place.
#include <Eigen/Core>
#include <cmath>
#include <cstddef>

namespace orvella::speech {

// Through Eigen so that the loops are vectorised at -O2 as well.
inline void reluInPlace(float* x, std::size_t n) {
  Eigen::Map<Eigen::ArrayXf> a(x, Eigen::Index(n));
  a = a.max(0.0f);
}

inline void addInPlace(float* into, const float* v, std::size_t n) {
  Eigen::Map<Eigen::ArrayXf>(into, Eigen::Index(n)) += Eigen::Map<const Eigen::ArrayXf>(v, Eigen::Index(n));
}

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// (c, f) at c * width + f  ->  (f, c) at f * channels + c
inline void channelsLastFromChannelsFirst(const float* in, int channels, int width, float* out) {
  for (int c = 0; c < channels; ++c) {
    for (int f = 0; f < width; ++f) out[f * channels + c] = in[c * width + f];
  }
}

}  // namespace orvella::speech
