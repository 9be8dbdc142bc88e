#pragma once
// Process-wide constants of the camera extension: the published objects' identifiers, the frame
// duration and the table of sizes both streams offer (format i is resolutions[i]).
#include <array>
#include <cstdint>

#include "platform/mediaio/VirtualCameraDeviceUIDs.h"
#include "platform/video/PixelBuffer.h"

namespace orvella::CameraExtensionConstants {

inline constexpr const char* deviceID = "9C4E7B2A-6F1D-4E3C-8A5B-2D9F0C7E1A44";
inline constexpr const char* feederDeviceID = "E3A94C57-1B86-4D20-BF3E-7A65D90C4B12";
inline constexpr const char* sourceStreamID = "27B1E7D3-8F42-4A6C-9E0B-5C3A1D8F6E21";
inline constexpr const char* sinkStreamID = "6D5A3F0E-2C81-47B9-A4E6-0B9D7C2F5A18";

inline constexpr const char* cameraDeviceUID = VirtualCameraDeviceUIDs::camera;
inline constexpr const char* feederDeviceUID = VirtualCameraDeviceUIDs::feeder;

inline constexpr MediaTime frameDuration{1, 30};

struct Resolution {
  std::int32_t width;
  std::int32_t height;
};
inline constexpr std::array<Resolution, 3> resolutions{{{1280, 720}, {1920, 1080}, {3840, 2160}}};

}  // namespace orvella::CameraExtensionConstants
