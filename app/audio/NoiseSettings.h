#pragma once
// The noise chain's settings. JSON: every key optional, a missing or null key takes its default.
// The type does not clamp; the noise chain clamps reductionStrength where it copies the settings.
#include "platform/json/Json.h"

namespace orvella {

struct NoiseSettings {
  bool gateEnabled = false;
  double gateThresholdDB = -50;
  double reductionStrength = 0;  // 0...1; also the isolation limit (100 x strength dB)
  bool clickSuppressionEnabled = false;
  bool humFilterEnabled = false;
  double humFrequencyHz = 50;
  bool aiDenoiseEnabled = false;

  friend bool operator==(const NoiseSettings&, const NoiseSettings&) = default;

  static NoiseSettings fromJson(const json::Value& v);
  json::Value toJson() const;
};

}  // namespace orvella
