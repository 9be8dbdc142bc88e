#pragma once
// What the program needs from a webcam's configuration descriptor: the Video Control interface
// number, the camera terminal's ID and the processing unit's ID, found by walking the descriptors.
#include <cstdint>
#include <optional>
#include <span>

namespace orvella {

struct VideoControlDescriptors {
  std::uint16_t interfaceNumber = 0;   // bInterfaceNumber of the Video Control interface
  std::uint16_t cameraTerminalID = 0;  // bTerminalID of the camera input terminal; 0 = none
  std::uint16_t processingUnitID = 0;  // bUnitID of the processing unit; 0 = none

  friend bool operator==(const VideoControlDescriptors&, const VideoControlDescriptors&) = default;

  // Walks the descriptors up to wTotalLength (never past the bytes given) and stops at the first
  // malformed one. A later Video Control interface, terminal or unit overrides an earlier one.
  // None unless a Video Control interface was found with a camera terminal or a processing unit.
  static std::optional<VideoControlDescriptors> parse(std::span<const std::uint8_t> configuration);
};

}  // namespace orvella
