#pragma once
// An entry of the system's device registry: a USB device, or one interface of a device, with the
// properties the system publishes for it. Holding a reference keeps the entry, not the device: the
// entry of an unplugged device still answers its properties, but clients on it fail.
//
// Device entries publish "idVendor", "idProduct", "locationID" (integers) and the product name
// under "USB Product Name" or "kUSBProductString" (strings); an entry may lack any of them.
// Interface entries publish "bInterfaceNumber", "bInterfaceClass", "bInterfaceSubClass",
// "bInterfaceProtocol" and "bAlternateSetting".
//
// locationID is the device's place in the bus topology as usbLocationID() writes it.
//
// Threads: property() may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvella::usb {

using RegistryValue = std::variant<std::int64_t, std::string>;

class UsbService {
 public:
  virtual ~UsbService() = default;
  // None when the entry has no property under `key`.
  virtual std::optional<RegistryValue> property(std::string_view key) const = 0;
};

using UsbServiceRef = std::shared_ptr<const UsbService>;

}  // namespace orvella::usb
