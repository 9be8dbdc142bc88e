/*
 * Builds, for one axis, a flat list of taps and the offsets in first_ that bound each destination
 * sample's taps, choosing linear interpolation or overlap averaging by the scale.
 */
#include "platform/image/Resampler.h"

#include <algorithm>
#include <cmath>

namespace orvella {

Resampler::Resampler(int sourceSize, int destinationSize)
    : Resampler(sourceSize, sourceSize > 0 ? double(destinationSize) / sourceSize : 1.0, destinationSize) {}

Resampler::Resampler(int sourceSize, double scale, int destinationSize) {
  const int last = std::max(0, sourceSize - 1);
  auto clampIndex = [last](long i) { return static_cast<int>(std::clamp<long>(i, 0, last)); };
  first_.reserve(static_cast<std::size_t>(std::max(0, destinationSize)) + 1);
  first_.push_back(0);
  for (int i = 0; i < destinationSize; ++i) {
    if (scale >= 1.0 || !(scale > 0.0)) {
      // Scale 2, i = 3: p = 1.25, so the taps are {1, 0.75} and {2, 0.25}; a scale not above zero
      // counts as 1.
      const double p = (i + 0.5) / (scale > 0.0 ? scale : 1.0) - 0.5;
      const double p0 = std::floor(p);
      const float f = static_cast<float>(p - p0);
      taps_.push_back({clampIndex(static_cast<long>(p0)), 1.0f - f});
      if (f > 0.0f) taps_.push_back({clampIndex(static_cast<long>(p0) + 1), f});
    } else {
      // Scale 0.4, i = 1 covers 2.5 to 5: taps {2, 0.2}, {3, 0.4} and {4, 0.4}.
      const double from = i / scale, to = (i + 1) / scale;
      for (long s = static_cast<long>(std::floor(from)); s < to; ++s) {
        const double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
        if (overlap > 1e-9) taps_.push_back({clampIndex(s), static_cast<float>(overlap * scale)});
      }
    }
    first_.push_back(static_cast<int>(taps_.size()));
  }
}

}  // namespace orvella
