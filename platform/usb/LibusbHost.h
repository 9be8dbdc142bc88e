#pragma once
// The USB host on real hardware, through libusb. Device entries publish "idVendor", "idProduct",
// "locationID" (usbLocationID() of the device's bus and ports) and "USB Product Name" (from the
// kernel's device directory, else from the device's product string when it can be opened).
// Interface clients open the device and claim the interface without detaching a kernel driver:
// while the kernel's video driver (or another program) holds the Video Control interface, open()
// fails with exclusiveAccess; without permission on the device node it fails with notPermitted.
//
// Threads: as UsbHost; libusb's context is shared by every service and client made here and lives
// as long as the last of them.
#include <memory>

#include "platform/usb/UsbHost.h"

namespace orvella::usb {

class LibusbHost : public UsbHost {
 public:
  // None when libusb cannot start (no USB subsystem on this machine).
  static std::unique_ptr<LibusbHost> create();

  UsbStatus devices(std::vector<UsbServiceRef>& devices) override;
  UsbStatus createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) override;
  UsbStatus createInterfaceClient(const UsbServiceRef& interface,
                                  std::unique_ptr<UsbInterfaceClient>& client) override;

  struct Context;

 private:
  explicit LibusbHost(std::shared_ptr<Context> context);
  std::shared_ptr<Context> context_;
};

}  // namespace orvella::usb
