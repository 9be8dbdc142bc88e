#pragma once
// A client on one USB device: its configuration descriptors and the registry entries of its
// interfaces. Creating one does not open the device. Made by UsbHost::createDeviceClient().
//
// Threads: one client is used by one thread at a time.
#include <cstdint>
#include <vector>

#include "platform/usb/UsbService.h"
#include "platform/usb/UsbStatus.h"

namespace orvella::usb {

// Which interfaces to list; a field of kDontCare matches every value.
struct UsbInterfaceRequest {
  static constexpr std::uint16_t kDontCare = 0xFFFF;
  std::uint16_t bInterfaceClass = kDontCare;
  std::uint16_t bInterfaceSubClass = kDontCare;
  std::uint16_t bInterfaceProtocol = kDontCare;
  std::uint16_t bAlternateSetting = kDontCare;
};

class UsbDeviceClient {
 public:
  virtual ~UsbDeviceClient() = default;
  // The bytes of configuration descriptor `index`: the configuration descriptor followed by every
  // interface, endpoint and class-specific descriptor, wTotalLength bytes in all.
  virtual UsbStatus configurationDescriptor(std::uint8_t index, std::vector<std::uint8_t>& bytes) = 0;
  // The matching interfaces of the current configuration, in descriptor order.
  virtual UsbStatus interfaces(const UsbInterfaceRequest& request,
                               std::vector<UsbServiceRef>& interfaces) = 0;
};

}  // namespace orvella::usb
