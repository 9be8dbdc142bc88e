/*
 * Packs bus and hub ports into a location ID, and formats a camera's capture unique ID from that
 * ID.
 */
#include "platform/usb/UsbLocation.h"

#include <algorithm>
#include <cstdio>

namespace orvella::usb {

std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  std::uint32_t id = std::uint32_t{bus} << 24;
  for (std::size_t i = 0; i < ports.size() && i < 6; ++i) {
    // Bus 1, ports {5, 20}: 0x01000000 | 5 << 20 | 15 << 16 = 0x015F0000.
    id |= std::uint32_t{std::min<std::uint8_t>(ports[i], 15)} << (20 - 4 * i);
  }
  return id;
}

std::string usbCaptureUniqueID(std::uint32_t locationID, std::uint16_t vendorID, std::uint16_t productID) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x%04x%04x", static_cast<unsigned>(locationID), static_cast<unsigned>(vendorID),
                static_cast<unsigned>(productID));
  return text;
}

}  // namespace orvella::usb
