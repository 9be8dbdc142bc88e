/*
 * Turns each tick peak into a gain step, judged against a gate drawn from recent peaks.
 */
#include "app/audio/AutoLevelRider.h"

#include <algorithm>

namespace orvella {

float AutoLevelRider::gate() const {
  if (window_.empty()) return -42;
  return std::max(-42.0f, *std::min_element(window_.begin(), window_.end()) + 12);
}

std::optional<float> AutoLevelRider::step(float tickPeakDB, float gain) {
  if (window_.size() >= kWindowTicks) window_.pop_front();
  window_.push_back(tickPeakDB);
  const float p = tickPeakDB;
  if (p > -6) return gain - kLowerStep;
  // The window already holds this peak, so a peak that is the window's minimum never raises.
  if (p > gate() && p < -20) return gain + kRaiseStep;
  return std::nullopt;
}

}  // namespace orvella
