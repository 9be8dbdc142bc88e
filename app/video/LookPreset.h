#pragma once
// The five built-in looks: named sets of the ten look values. Not coded, not persisted.
#include <string>
#include <vector>

#include "app/video/VideoAdjustments.h"

namespace orvella {

struct LookPreset {
  std::string id;
  std::string name;
  double temperature = 6500;
  double tint = 0;
  double exposureEV = 0;
  double brightness = 0;
  double contrast = 1;
  double saturation = 1;
  double vibrance = 0;
  double sharpness = 0;
  double gamma = 1;
  double vignette = 0;

  // "Neutral", "Broadcast", "Golden Hour", "Cool Studio", "Noir", in this order.
  static const std::vector<LookPreset>& builtIn();

  // Copies the ten look values into `adjustments`; the background values stay.
  void applyTo(VideoAdjustments& adjustments) const;
  // True when the ten look values of `adjustments` equal this look's exactly.
  bool matches(const VideoAdjustments& adjustments) const;
};

}  // namespace orvella
