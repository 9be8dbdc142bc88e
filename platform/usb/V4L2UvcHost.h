#pragma once
// The USB host of the machine's webcams as the kernel's uvcvideo driver leaves them reachable:
// uvcvideo holds a webcam's Video Control interface, so its class requests go through the
// webcam's V4L2 node instead of the bus.
//
// Devices are the USB devices above the video nodes sysfs lists (one entry per device, in node
// order), publishing "idVendor", "idProduct", "locationID" (usbLocationID() of busnum and
// devpath, as the capture layer's V4L2 cameras carry it in their unique IDs) and "USB Product
// Name". A device client reads the configuration descriptors from the device's sysfs
// "descriptors" file and lists the interfaces of the first configuration in their alternate
// setting 0. An interface client opens the interface's video capture node (the first node of that
// interface whose capabilities say video capture: uvcvideo's metadata node has no controls) and
// answers class requests on it: camera terminal and processing unit controls through their V4L2
// controls (UvcV4L2Controls.h), extension unit requests passed on as they are through uvcvideo's
// UVCIOC_CTRL_QUERY, anything else stalled. Entities are known by their IDs in the descriptors.
// Opening needs no exclusive claim: uvcvideo lets several programs use the controls while one
// streams. A webcam unplugged meanwhile fails its calls with noDevice.
//
// Threads: as UsbHost.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/usb/UsbHost.h"
#include "platform/v4l2/V4L2Node.h"

namespace orvella::usb {

class V4L2UvcHost final : public UsbHost {
 public:
  struct Config {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path deviceFolder = "/dev";
    // Opens a node (openV4L2Node()); a test answers its ioctl calls from a table instead.
    std::function<V4L2Ioctl(const std::filesystem::path& node, int& error)> openNode;
  };

  V4L2UvcHost();
  explicit V4L2UvcHost(Config config);

  UsbStatus devices(std::vector<UsbServiceRef>& devices) override;
  UsbStatus createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) override;
  UsbStatus createInterfaceClient(const UsbServiceRef& interface,
                                  std::unique_ptr<UsbInterfaceClient>& client) override;

 private:
  std::shared_ptr<const Config> config_;
};

}  // namespace orvella::usb
