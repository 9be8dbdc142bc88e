#pragma once
// Several USB hosts as one: the devices of each in turn, every client made by the host that listed
// its device. The program joins the simulated cameras' host and the webcams' host with it when
// both kinds of camera can be listed. A host whose enumeration fails lists nothing; the
// enumeration fails only when every host's does.
//
// Threads: as UsbHost.
#include <memory>
#include <vector>

#include "platform/usb/UsbHost.h"

namespace orvella::usb {

class CombinedUsbHost final : public UsbHost {
 public:
  explicit CombinedUsbHost(std::vector<std::shared_ptr<UsbHost>> hosts);

  UsbStatus devices(std::vector<UsbServiceRef>& devices) override;
  UsbStatus createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) override;
  UsbStatus createInterfaceClient(const UsbServiceRef& interface,
                                  std::unique_ptr<UsbInterfaceClient>& client) override;

 private:
  const std::vector<std::shared_ptr<UsbHost>> hosts_;
};

}  // namespace orvella::usb
