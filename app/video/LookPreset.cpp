/*
 * Holds the built-in looks as one table and copies or compares their ten look values against an
 * adjustment set.
 */
#include "app/video/LookPreset.h"

namespace orvella {

const std::vector<LookPreset>& LookPreset::builtIn() {
  // Built once on first call. Positional values follow the field order after id and name, so
  // sharpness comes before gamma and vignette.
  static const std::vector<LookPreset> looks{
      {"neutral", "Neutral", 6500, 0, 0, 0, 1, 1, 0, 0, 1, 0},
      {"broadcast", "Broadcast", 6700, 0, 0, 0, 1.08, 1.08, 0.15, 0.35, 0.98, 0.2},
      {"golden", "Golden Hour", 7700, 4, 0.08, 0, 1.04, 1.12, 0.1, 0.2, 1, 0.35},
      {"cool", "Cool Studio", 5700, -2, 0, 0.02, 1.1, 0.95, 0, 0.3, 1, 0.15},
      {"noir", "Noir", 6500, 0, 0, 0.01, 1.18, 0, 0, 0.3, 0.92, 0.45},
  };
  return looks;
}

void LookPreset::applyTo(VideoAdjustments& a) const {
  a.temperature = temperature;
  a.tint = tint;
  a.exposureEV = exposureEV;
  a.brightness = brightness;
  a.contrast = contrast;
  a.saturation = saturation;
  a.vibrance = vibrance;
  a.sharpness = sharpness;
  a.gamma = gamma;
  a.vignette = vignette;
}

bool LookPreset::matches(const VideoAdjustments& a) const {
  // Exact double equality: a value that differs by rounding, or a NaN, never matches.
  return a.temperature == temperature && a.tint == tint && a.exposureEV == exposureEV &&
         a.brightness == brightness && a.contrast == contrast && a.saturation == saturation &&
         a.vibrance == vibrance && a.sharpness == sharpness && a.gamma == gamma && a.vignette == vignette;
}

}  // namespace orvella
