#pragma once
// Element-wise activations of the networks, in place.
#include <cmath>
#include <cstddef>

namespace orvella::speech {

inline void reluInPlace(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = x[i] > 0.0f ? x[i] : 0.0f;
}

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// (c, f) at c * width + f  ->  (f, c) at f * channels + c
inline void channelsLastFromChannelsFirst(const float* in, int channels, int width, float* out) {
  for (int c = 0; c < channels; ++c) {
    for (int f = 0; f < width; ++f) out[f * channels + c] = in[c * width + f];
  }
}

}  // namespace orvella::speech
