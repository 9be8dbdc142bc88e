#pragma once
// Small vector helpers of the spectral code. Plain loops: no allocation, safe on the render thread.
#include <cstddef>

namespace orvella::dsp {

// x[0] + x[1] + ... + x[n-1], summed in index order.
inline float sum(const float* x, std::size_t n) noexcept {
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s += x[i];
  return s;
}

// out[k] = real[k]^2 + imag[k]^2.
inline void squaredMagnitudes(const float* real, const float* imag, float* out, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) out[k] = real[k] * real[k] + imag[k] * imag[k];
}

// x[i] *= factor.
inline void scale(float* x, float factor, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) x[i] *= factor;
}

// out[i] = a[i] * b[i]; out may alias a or b.
inline void multiply(const float* a, const float* b, float* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

// acc[i] += a[i] * b[i].
inline void multiplyAccumulate(const float* a, const float* b, float* acc, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) acc[i] += a[i] * b[i];
}

}  // namespace orvella::dsp
