#pragma once
// One entry of the camera list: the capture device's unique ID (also what the camera selection,
// the setting "lastCameraID" and a camera preset's device field hold) and its localized name.
// Identified by `id`; equality takes both fields.
#include <string>

namespace orvella {

struct CameraInfo {
  std::string id;
  std::string name;
  friend bool operator==(const CameraInfo&, const CameraInfo&) = default;
};

}  // namespace orvella
