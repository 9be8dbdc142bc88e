/*
 * Fills periodic Hann windows whose scale depends on the kind.
 */
#include "platform/dsp/HannWindow.h"

#include <cmath>
#include <numbers>

namespace orvella::dsp {

void fillHannWindow(float* out, std::size_t n, HannWindowKind kind) {
  // For n = 4 with the denormalized scale the values are 0, 0.5, 1, 0.5; n = 0 writes nothing.
  const double w = kind == HannWindowKind::normalized ? 0.8165 : 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    out[i] = static_cast<float>(w * (1.0 - std::cos(phase)));
  }
}

std::vector<float> hannWindow(std::size_t n, HannWindowKind kind) {
  std::vector<float> window(n);
  fillHannWindow(window.data(), n, kind);
  return window;
}

}  // namespace orvella::dsp
