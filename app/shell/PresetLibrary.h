#pragma once
// The preset file's root record: both preset lists in the store's order and the preset last
// saved or applied on each side. JSON: "camera" and "mic" required (arrays, written also when
// empty), "selectedCamera" and "selectedMic" optional and left out when empty. One preset that
// fails to decode makes the whole document fail.
#include <QUuid>

#include <optional>
#include <vector>

#include "app/shell/CameraPreset.h"
#include "app/shell/MicPreset.h"
#include "platform/json/Json.h"

namespace orvella {

struct PresetLibrary {
  std::vector<CameraPreset> camera;
  std::vector<MicPreset> mic;
  std::optional<QUuid> selectedCamera;
  std::optional<QUuid> selectedMic;

  static PresetLibrary fromJson(const json::Value& v);
  json::Value toJson() const;
};

}  // namespace orvella
