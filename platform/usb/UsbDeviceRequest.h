#pragma once
// One control transfer on the default pipe (endpoint 0) as the USB specification defines its
// setup packet. wLength is the size of `data`: the bytes a host-to-device request sends, or the
// room a device-to-host request receives into (the caller owns that memory).
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvella::usb {

struct UsbDeviceRequest {
  std::uint8_t bmRequestType = 0;  // bit 7: device to host; bits 6..5: type; bits 4..0: recipient
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::span<std::uint8_t> data;
  std::size_t bytesTransferred = 0;  // set by the call

  bool isDeviceToHost() const { return (bmRequestType & 0x80) != 0; }
  std::uint16_t wLength() const { return static_cast<std::uint16_t>(data.size()); }
};

}  // namespace orvella::usb
