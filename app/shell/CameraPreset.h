#pragma once
// A saved camera set-up: the hardware control values, the look and background values and the
// camera that was selected. Presets are told apart by `id` alone; names may repeat.
//
// JSON (keys written in ascending order by the preset file): "id", "name", "uvcControls" and
// "adjustments" required, "deviceID" optional and left out when empty. A control name that no
// control has stays in the record; applying the preset skips it.
#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/video/VideoAdjustments.h"
#include "platform/json/Json.h"

namespace orvella {

struct CameraPreset {
  QUuid id;
  std::string name;
  // Control raw names (UVCControlID, plus "panAbsolute" and "tiltAbsolute") to camera units.
  std::map<std::string, std::int64_t> uvcControls;
  VideoAdjustments adjustments;
  std::optional<std::string> deviceID;  // the CameraInfo id; none when no camera was selected

  friend bool operator==(const CameraPreset& a, const CameraPreset& b) { return a.id == b.id; }

  static CameraPreset fromJson(const json::Value& v);
  json::Value toJson() const;
};

}  // namespace orvella
