#pragma once
// The location ID of a USB device from its place in the bus topology: the bus number in bits
// 31..24, then one hexadecimal digit per hub port from bits 23..20 downwards (ports above 15 are
// written as 15, ports beyond the sixth hub are left out). Bus 0x14, port 2 of the root hub, port 3
// of the hub behind it: 0x14230000. A capture device's unique ID of a USB camera carries it (see
// UVCController), so the capture layer and the USB host must both use this function.
#include <cstdint>
#include <span>

namespace orvella::usb {

std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> ports);

}  // namespace orvella::usb
