/*
 * A plain value type for the picture adjustments and the background effect. needsBackgroundPass
 * tells whether the background settings would change anything, clampedToSliderRanges pulls each
 * field into its slider range, and fromJson and toJson read and write the fields as a JSON object.
 * fromJson does no clamping: it fills each missing key from a default-constructed instance and
 * keeps out-of-range numbers as read, so callers that need ranges use clampedToSliderRanges.
 */
#include "app/video/VideoAdjustments.h"

#include <algorithm>
#include <cmath>

namespace orvella {
namespace {

// NaN has no place in a range; an infinity is clamped like any other out-of-range value.
double clampOrDefault(double v, double lo, double hi, double fallback) {
  if (std::isnan(v)) return fallback;
  // For example, +infinity for contrast becomes 1.3, its upper bound.
  return std::clamp(v, lo, hi);
}

}  // namespace

// With style none nothing else is checked. Amount and tint below small thresholds count as off,
// while brightness and saturation are compared exactly with their neutral 0 and 1. For example,
// amount 0.015, tint 0, brightness 0 and saturation 1 give false.
bool VideoAdjustments::needsBackgroundPass() const {
  if (backgroundStyle == BackgroundStyle::none) return false;
  return backgroundAmount > 0.02 || backgroundTint > 0.01 || backgroundBrightness != 0 ||
         backgroundSaturation != 1;
}

VideoAdjustments VideoAdjustments::clampedToSliderRanges() const {
  // A default-constructed instance supplies the fallback for every NaN field.
  const VideoAdjustments d;
  VideoAdjustments c = *this;
  c.temperature = clampOrDefault(temperature, 4000, 9000, d.temperature);
  c.tint = clampOrDefault(tint, -60, 60, d.tint);
  c.exposureEV = clampOrDefault(exposureEV, -1.5, 1.5, d.exposureEV);
  c.brightness = clampOrDefault(brightness, -0.25, 0.25, d.brightness);
  c.contrast = clampOrDefault(contrast, 0.7, 1.3, d.contrast);
  c.saturation = clampOrDefault(saturation, 0, 2, d.saturation);
  c.vibrance = clampOrDefault(vibrance, -1, 1, d.vibrance);
  c.sharpness = clampOrDefault(sharpness, 0, 1.5, d.sharpness);
  c.gamma = clampOrDefault(gamma, 0.6, 1.6, d.gamma);
  c.vignette = clampOrDefault(vignette, 0, 1.5, d.vignette);
  c.backgroundAmount = clampOrDefault(backgroundAmount, 0, 1, d.backgroundAmount);
  // Hue is not clamped: 400 is kept as it is, and only NaN or an infinity is replaced by the
  // default.
  c.backgroundHue = std::isfinite(backgroundHue) ? backgroundHue : d.backgroundHue;
  c.backgroundTint = clampOrDefault(backgroundTint, 0, 1, d.backgroundTint);
  c.backgroundBrightness = clampOrDefault(backgroundBrightness, -0.4, 0.4, d.backgroundBrightness);
  c.backgroundSaturation = clampOrDefault(backgroundSaturation, 0, 2, d.backgroundSaturation);
  return c;
}

VideoAdjustments VideoAdjustments::fromJson(const json::Value& v) {
  json::requireObject(v);
  const VideoAdjustments d;
  VideoAdjustments a;
  // A missing key keeps the default value.
  a.temperature = json::optionalDouble(v, "temperature").value_or(d.temperature);
  a.tint = json::optionalDouble(v, "tint").value_or(d.tint);
  a.exposureEV = json::optionalDouble(v, "exposureEV").value_or(d.exposureEV);
  a.brightness = json::optionalDouble(v, "brightness").value_or(d.brightness);
  a.contrast = json::optionalDouble(v, "contrast").value_or(d.contrast);
  a.saturation = json::optionalDouble(v, "saturation").value_or(d.saturation);
  a.vibrance = json::optionalDouble(v, "vibrance").value_or(d.vibrance);
  a.sharpness = json::optionalDouble(v, "sharpness").value_or(d.sharpness);
  a.gamma = json::optionalDouble(v, "gamma").value_or(d.gamma);
  a.vignette = json::optionalDouble(v, "vignette").value_or(d.vignette);
  // A missing style keeps the default, while an unrecognised string throws a DecodeError that
  // names the value.
  if (auto raw = json::optionalString(v, "backgroundStyle")) {
    auto style = BackgroundStyles::fromRawValue(*raw);
    if (!style) throw json::DecodeError("backgroundStyle: unknown value " + *raw);
    a.backgroundStyle = *style;
  }
  a.backgroundAmount = json::optionalDouble(v, "backgroundAmount").value_or(d.backgroundAmount);
  a.backgroundHue = json::optionalDouble(v, "backgroundHue").value_or(d.backgroundHue);
  a.backgroundTint = json::optionalDouble(v, "backgroundTint").value_or(d.backgroundTint);
  a.backgroundBrightness = json::optionalDouble(v, "backgroundBrightness").value_or(d.backgroundBrightness);
  a.backgroundSaturation = json::optionalDouble(v, "backgroundSaturation").value_or(d.backgroundSaturation);
  return a;
}

// Writes all sixteen fields under the same keys fromJson reads, with the style as its raw string.
json::Value VideoAdjustments::toJson() const {
  return json::Value{{"temperature", temperature},
                     {"tint", tint},
                     {"exposureEV", exposureEV},
                     {"brightness", brightness},
                     {"contrast", contrast},
                     {"saturation", saturation},
                     {"vibrance", vibrance},
                     {"sharpness", sharpness},
                     {"gamma", gamma},
                     {"vignette", vignette},
                     {"backgroundStyle", std::string(BackgroundStyles::rawValue(backgroundStyle))},
                     {"backgroundAmount", backgroundAmount},
                     {"backgroundHue", backgroundHue},
                     {"backgroundTint", backgroundTint},
                     {"backgroundBrightness", backgroundBrightness},
                     {"backgroundSaturation", backgroundSaturation}};
}

}  // namespace orvella
