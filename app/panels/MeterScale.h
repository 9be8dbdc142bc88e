#pragma once
// The panels' meters span -60 ... 0 dBFS: f(x) = (x + 60) / 60 in single precision, 0 at or below
// -60 dBFS (and for a value that is not a number), 1 at or above 0 dBFS.
namespace orvella::MeterScale {

inline float fraction(float decibels) {
  const float f = (decibels + 60.0f) / 60.0f;
  if (!(f > 0.0f)) return 0.0f;
  return f > 1.0f ? 1.0f : f;
}

}  // namespace orvella::MeterScale
