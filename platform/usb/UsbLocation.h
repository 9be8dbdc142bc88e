#pragma once
// The location ID of a USB device from its place in the bus topology: the bus number in bits
// 31..24, then one hexadecimal digit per hub port from bits 23..20 downwards (ports above 15 are
// written as 15, ports beyond the sixth hub are left out). Bus 0x14, port 2 of the root hub, port 3
// of the hub behind it: 0x14230000. A capture device's unique ID of a USB camera carries it (see
// UVCController), so the capture layer and the USB host must both use this function.
#include <cstdint>
#include <span>
#include <string>

namespace orvella::usb {

std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> ports);

// The unique ID of a USB camera's capture device, which its control channel is matched by: "0x" +
// the location ID as 8 hexadecimal digits + vendor and product ID as 4 each, lower case.
std::string usbCaptureUniqueID(std::uint32_t locationID, std::uint16_t vendorID, std::uint16_t productID);

}  // namespace orvella::usb
