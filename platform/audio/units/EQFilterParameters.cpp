/*
 * Each setter stores one atomic of a band and then bumps the shared version with release order, so
 * a render thread that sees the new version also sees the stored value.
 */
#include "platform/audio/units/EQFilterParameters.h"

#include <algorithm>
#include <cmath>

namespace orvella {
namespace {
// NaN or infinity keeps the previous value instead of clamping to a limit.
float clampFinite(float v, float lo, float hi, float fallback) { return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback; }
}  // namespace

void EQFilterParameters::setFilterType(EQFilterType type) {
  // A value outside the enumerators matches no case and is dropped without a version bump.
  switch (type) {
    case EQFilterType::parametric:
    case EQFilterType::highPass:
    case EQFilterType::bandStop:
    case EQFilterType::lowShelf:
    case EQFilterType::highShelf:
      type_.store(type);
      changed();
      return;
  }
}

void EQFilterParameters::setFrequency(float hertz) {
  frequency_.store(clampFinite(hertz, 10.0f, 1e6f, frequency_.load()));
  changed();
}

void EQFilterParameters::setBandwidth(float octaves) {
  bandwidth_.store(clampFinite(octaves, 0.05f, 5.0f, bandwidth_.load()));
  changed();
}

void EQFilterParameters::setGain(float decibels) {
  gain_.store(clampFinite(decibels, -96.0f, 24.0f, gain_.load()));
  changed();
}

void EQFilterParameters::setBypass(bool bypass) {
  bypass_.store(bypass);
  changed();
}

}  // namespace orvella
