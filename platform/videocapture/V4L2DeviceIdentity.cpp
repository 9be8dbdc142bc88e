/*
 * Builds a camera's unique ID from the USB device found above its sysfs node, falling back first
 * to the driver's bus info and then to the /dev path.
 */
#include "platform/videocapture/V4L2DeviceIdentity.h"

#include "platform/usb/UsbLocation.h"
#include "platform/usb/UsbVideoNodes.h"

namespace orvella {

std::string v4l2UniqueID(const std::filesystem::path& sysfsRoot, const std::string& node, const std::string& busInfo) {
  if (auto usb = usb::usbDeviceOfVideoNode(sysfsRoot, node)) {
    return usb::usbCaptureUniqueID(usb->locationID, usb->vendorID, usb->productID);
  }
  if (!busInfo.empty()) return busInfo;
  return "/dev/" + node;
}

}  // namespace orvella
