#pragma once
// Results of the USB layer's calls: zero is success, every other value says why a call failed.
// The numbers are ours; log lines carry them as plain decimals.
#include <cstdint>

namespace orvella::usb {

enum class UsbStatus : std::int32_t {
  success = 0,
  error = 1,            // a failure not named below
  noDevice = 2,         // the device is gone (unplugged)
  notAttached = 3,      // there is no interface to talk through
  unsupported = 4,      // the device or its description lacks what was asked for
  notOpen = 5,          // the interface must be opened before this call
  exclusiveAccess = 6,  // another client holds the interface
  pipeStalled = 7,      // the device refused the request (STALL handshake)
  notPermitted = 8,     // the system denied access to the device
  timeout = 9,          // the device did not answer in time
  badArgument = 10,     // the call's arguments are unusable (e.g. a foreign service)
};

constexpr bool succeeded(UsbStatus s) { return s == UsbStatus::success; }

}  // namespace orvella::usb
