/*
 * Converts the preset file's root record to and from JSON. Each preset is passed to its own
 * record's fromJson or toJson, and each selection goes through the PresetJson UUID helpers.
 */
#include "app/shell/PresetLibrary.h"

#include "app/shell/PresetJson.h"

namespace orvella {

PresetLibrary PresetLibrary::fromJson(const json::Value& v) {
  json::requireObject(v);
  PresetLibrary library;
  // Presets are appended in document order, so a decode followed by an encode keeps each list's
  // order. An object in place of an array, such as "camera":{}, fails the whole decode.
  for (const auto& preset : json::requiredArray(v, "camera")) library.camera.push_back(CameraPreset::fromJson(preset));
  for (const auto& preset : json::requiredArray(v, "mic")) library.mic.push_back(MicPreset::fromJson(preset));
  library.selectedCamera = PresetJson::optionalUUID(v, "selectedCamera");
  library.selectedMic = PresetJson::optionalUUID(v, "selectedMic");
  return library;
}

json::Value PresetLibrary::toJson() const {
  json::Value cameraList = json::Value::array();
  for (const auto& preset : camera) cameraList.push_back(preset.toJson());
  json::Value micList = json::Value::array();
  for (const auto& preset : mic) micList.push_back(preset.toJson());
  json::Value v{{"camera", std::move(cameraList)}, {"mic", std::move(micList)}};
  // Each selection is added only when it holds an id. A default library therefore encodes to just
  // the two empty arrays.
  if (selectedCamera) v["selectedCamera"] = PresetJson::uuid(*selectedCamera);
  if (selectedMic) v["selectedMic"] = PresetJson::uuid(*selectedMic);
  return v;
}

}  // namespace orvella
