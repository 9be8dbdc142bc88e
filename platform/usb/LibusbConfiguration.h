#pragma once
// The bytes of a configuration descriptor as the device sent them, rebuilt from libusb's parsed
// form: each descriptor in its place, the class-specific ones from the "extra" bytes libusb keeps
// after the entity they follow. Interfaces come in libusb's order (by interface, then alternate
// setting), which is the order devices send them in. wTotalLength is the rebuilt size.
#include <cstdint>
#include <vector>

#include <libusb.h>

namespace orvella::usb {

std::vector<std::uint8_t> libusbConfigurationBytes(const libusb_config_descriptor& config);

}  // namespace orvella::usb
