#include "platform/usb/UsbLocation.h"

#include <algorithm>

namespace orvella::usb {

std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  std::uint32_t id = std::uint32_t{bus} << 24;
  for (std::size_t i = 0; i < ports.size() && i < 6; ++i) {
    id |= std::uint32_t{std::min<std::uint8_t>(ports[i], 15)} << (20 - 4 * i);
  }
  return id;
}

}  // namespace orvella::usb
