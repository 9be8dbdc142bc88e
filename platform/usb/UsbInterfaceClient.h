#pragma once
// A client on one interface of a USB device. Control requests addressed to the interface travel
// on the device's default pipe, and only after the client opened the interface: before that they
// fail with notOpen. Opening takes the interface exclusively: while another client (of this or
// another process) holds it, open() fails with exclusiveAccess. Made by
// UsbHost::createInterfaceClient(); destroying it closes the interface.
//
// Threads: one client is used by one thread at a time; each call blocks until the device answers.
#include "platform/usb/UsbDeviceRequest.h"
#include "platform/usb/UsbStatus.h"

namespace orvella::usb {

class UsbInterfaceClient {
 public:
  virtual ~UsbInterfaceClient() = default;
  virtual UsbStatus open() = 0;
  virtual UsbStatus close() = 0;
  // Sends `request` on pipe 0 and, for a device-to-host request, fills its data.
  virtual UsbStatus controlRequest(UsbDeviceRequest& request) = 0;
};

}  // namespace orvella::usb
