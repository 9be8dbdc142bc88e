/*
 * Converts the noise chain's settings to and from a JSON object. fromJson fills each field from
 * its key when present, else from a default-constructed instance. toJson writes every field back
 * under the same key names, so its output reads back through fromJson.
 */
#include "app/audio/NoiseSettings.h"

namespace orvella {

NoiseSettings NoiseSettings::fromJson(const json::Value& v) {
  json::requireObject(v);
  // A separate default instance keeps the fallbacks fixed at the struct's initializers; for
  // example, an absent "humFrequencyHz" yields 50 and an absent "gateThresholdDB" yields -50.
  const NoiseSettings defaults;
  NoiseSettings s;
  s.gateEnabled = json::optionalBool(v, "gateEnabled").value_or(defaults.gateEnabled);
  s.gateThresholdDB = json::optionalDouble(v, "gateThresholdDB").value_or(defaults.gateThresholdDB);
  s.reductionStrength = json::optionalDouble(v, "reductionStrength").value_or(defaults.reductionStrength);
  s.clickSuppressionEnabled =
      json::optionalBool(v, "clickSuppressionEnabled").value_or(defaults.clickSuppressionEnabled);
  s.humFilterEnabled = json::optionalBool(v, "humFilterEnabled").value_or(defaults.humFilterEnabled);
  s.humFrequencyHz = json::optionalDouble(v, "humFrequencyHz").value_or(defaults.humFrequencyHz);
  s.aiDenoiseEnabled = json::optionalBool(v, "aiDenoiseEnabled").value_or(defaults.aiDenoiseEnabled);
  return s;
}

json::Value NoiseSettings::toJson() const {
  // Key spellings must match those read in fromJson, or a field will silently fall back to its
  // default on reload.
  return json::Value{{"gateEnabled", gateEnabled},
                     {"gateThresholdDB", gateThresholdDB},
                     {"reductionStrength", reductionStrength},
                     {"clickSuppressionEnabled", clickSuppressionEnabled},
                     {"humFilterEnabled", humFilterEnabled},
                     {"humFrequencyHz", humFrequencyHz},
                     {"aiDenoiseEnabled", aiDenoiseEnabled}};
}

}  // namespace orvella
