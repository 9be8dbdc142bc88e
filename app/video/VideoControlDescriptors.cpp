/*
 * Walks a USB configuration descriptor as a chain of length-prefixed descriptors. It records the
 * Video Control interface number, the camera terminal ID and the processing unit ID.
 */
#include "app/video/VideoControlDescriptors.h"

#include <algorithm>

namespace orvella {
namespace {

constexpr std::uint8_t kInterfaceDescriptor = 0x04;
constexpr std::uint8_t kClassSpecificInterface = 0x24;
constexpr std::uint8_t kVideoClass = 14;
constexpr std::uint8_t kVideoControlSubclass = 1;
constexpr std::uint8_t kInputTerminal = 2;
constexpr std::uint8_t kProcessingUnit = 5;
constexpr std::uint16_t kCameraSensor = 0x0201;

// Reads a little-endian 16-bit value, the byte order of USB descriptor fields.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::optional<VideoControlDescriptors> VideoControlDescriptors::parse(std::span<const std::uint8_t> d) {
  // Fewer than four bytes cannot hold wTotalLength at offsets 2 and 3.
  if (d.size() < 4) return std::nullopt;
  // A wTotalLength beyond the bytes read would walk off the buffer.
  const std::size_t total = std::min<std::size_t>(le16(&d[2]), d.size());

  VideoControlDescriptors found;
  bool foundInterface = false;
  bool inVideoControl = false;
  std::size_t at = 0;
  while (total - at >= 2) {
    const std::uint8_t length = d[at];
    // A bLength of 0 or 1 would never advance the walk, and one longer than what remains would run
    // past the end. Either case stops the walk and keeps what was found so far.
    if (length < 2 || length > total - at) break;
    const std::uint8_t* p = &d[at];
    if (p[1] == kInterfaceDescriptor && length >= 9) {
      // Every interface descriptor resets the flag. Class-specific descriptors of a later
      // interface that is not Video Control are therefore skipped.
      inVideoControl = p[5] == kVideoClass && p[6] == kVideoControlSubclass;
      if (inVideoControl) {
        found.interfaceNumber = p[2];
        foundInterface = true;
      }
    } else if (inVideoControl && p[1] == kClassSpecificInterface && length >= 4) {
      if (p[2] == kProcessingUnit) {
        found.processingUnitID = p[3];
      } else if (p[2] == kInputTerminal && length >= 6 && le16(p + 4) == kCameraSensor) {
        found.cameraTerminalID = p[3];
      }
    }
    at += length;
  }
  if (!foundInterface || (found.cameraTerminalID == 0 && found.processingUnitID == 0)) return std::nullopt;
  return found;
}

}  // namespace orvella
