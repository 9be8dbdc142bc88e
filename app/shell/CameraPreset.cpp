/*
 * Converts a CameraPreset to and from JSON. fromJson checks each required field and prefixes any
 * control decode error with the control's key. toJson writes the same keys and adds deviceID only
 * when present.
 */
#include "app/shell/CameraPreset.h"

#include "app/shell/PresetJson.h"

namespace orvella {

CameraPreset CameraPreset::fromJson(const json::Value& v) {
  json::requireObject(v);
  CameraPreset p;
  p.id = PresetJson::requiredUUID(v, "id");
  p.name = json::requiredString(v, "name");
  const json::Value& controls = json::requiredObject(v, "uvcControls");
  for (auto it = controls.begin(); it != controls.end(); ++it) {
    try {
      // Every value must decode as an integer; one bad value fails the whole preset.
      p.uvcControls[it.key()] = json::asInt(it.value());
    } catch (const json::DecodeError& e) {
      // The message becomes, for example, "uvcControls.brightness: " followed by the original
      // error.
      throw json::DecodeError("uvcControls." + it.key() + ": " + e.what());
    }
  }
  p.adjustments = VideoAdjustments::fromJson(json::requiredObject(v, "adjustments"));
  p.deviceID = json::optionalString(v, "deviceID");
  return p;
}

json::Value CameraPreset::toJson() const {
  json::Value controls = json::Value::object();
  for (const auto& [name, value] : uvcControls) controls[name] = value;
  json::Value v{{"id", PresetJson::uuid(id)},
                {"name", name},
                {"uvcControls", std::move(controls)},
                {"adjustments", adjustments.toJson()}};
  // An absent deviceID leaves the key out of the object entirely.
  if (deviceID) v["deviceID"] = *deviceID;
  return v;
}

}  // namespace orvella
