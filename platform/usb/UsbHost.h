#pragma once
// The system's USB side as the program sees it: the list of attached devices and clients on a
// device or on one of its interfaces. SimulatedUsbHost stands in without hardware;
// LibusbHost talks to real devices.
//
// Threads: every call may come from any thread; the clients it makes follow their own contracts.
#include <memory>
#include <vector>

#include "platform/usb/UsbDeviceClient.h"
#include "platform/usb/UsbInterfaceClient.h"
#include "platform/usb/UsbService.h"
#include "platform/usb/UsbStatus.h"

namespace orvella::usb {

class UsbHost {
 public:
  virtual ~UsbHost() = default;
  // Every attached USB device, in the system's order.
  virtual UsbStatus devices(std::vector<UsbServiceRef>& devices) = 0;
  // A client on a device entry listed by devices().
  virtual UsbStatus createDeviceClient(const UsbServiceRef& device,
                                       std::unique_ptr<UsbDeviceClient>& client) = 0;
  // A client on an interface entry listed by UsbDeviceClient::interfaces().
  virtual UsbStatus createInterfaceClient(const UsbServiceRef& interface,
                                          std::unique_ptr<UsbInterfaceClient>& client) = 0;
};

}  // namespace orvella::usb
