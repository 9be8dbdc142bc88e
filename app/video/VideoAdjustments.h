#pragma once
// The ten look values and the six background values of the picture.
//
// A plain value: no field is clamped or validated by the type, and == compares every Double by
// IEEE equality (a NaN field makes a value unequal to everything, itself included). The frame
// path clamps where it uses the values (clampedToSliderRanges), because the values also come
// from a preset file a person may edit by hand.
//
// JSON: sixteen members named after the fields, all written; every key optional when reading (a
// missing key or null takes the default), a present key of the wrong type fails the decode.
#include "app/video/BackgroundStyle.h"
#include "platform/json/Json.h"

namespace orvella {

struct VideoAdjustments {
  double temperature = 6500;  // kelvin; 6500 is neutral
  double tint = 0;            // green-magenta, paired with temperature
  double exposureEV = 0;
  double brightness = 0;
  double contrast = 1;
  double saturation = 1;
  double vibrance = 0;
  double sharpness = 0;  // applied only when above 0
  double gamma = 1;
  double vignette = 0;  // applied only when above 0
  BackgroundStyle backgroundStyle = BackgroundStyle::none;
  double backgroundAmount = 0.6;  // 0.02 or less: no blur
  double backgroundHue = 0;       // degrees, any value (wrapped into one turn)
  double backgroundTint = 0;
  double backgroundBrightness = 0;
  double backgroundSaturation = 1;

  friend bool operator==(const VideoAdjustments&, const VideoAdjustments&) = default;

  // Style not none and at least one of: amount > 0.02, tint > 0.01, brightness != 0,
  // saturation != 1. The hue takes no part.
  bool needsBackgroundPass() const;

  // Every value limited to the range its slider offers; a NaN or infinite value that no range
  // can hold becomes the default. The hue only needs to be finite.
  VideoAdjustments clampedToSliderRanges() const;

  static VideoAdjustments fromJson(const json::Value& v);
  json::Value toJson() const;
};

}  // namespace orvella
