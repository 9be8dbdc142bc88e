#pragma once
// The USB devices behind V4L2 video nodes, as sysfs shows them: the class entry of a node
// ("class/video4linux/video0") leads to the node's device, for a webcam one interface of a USB
// device (its Video Control interface, under uvcvideo); the USB device is the first directory
// above it that has the device attributes (busnum, devpath, idVendor, idProduct, product).
//
// Threads: pure functions (they read sysfs).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvella::usb {

struct SysfsUsbDevice {
  std::filesystem::path directory;  // canonical
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::uint32_t locationID = 0;  // usbLocationID() of busnum and devpath
  std::string productName;       // empty when the device gives none
};

// The names of the video nodes sysfs lists ("video0", ...), by node number.
std::vector<std::string> sysfsVideoNodes(const std::filesystem::path& sysfsRoot);

// The USB device `node` belongs to; none for a node of another bus, or when an attribute the
// location or the IDs need is missing or unreadable.
std::optional<SysfsUsbDevice> usbDeviceOfVideoNode(const std::filesystem::path& sysfsRoot, const std::string& node);

// The number of the USB interface `node` belongs to ("bInterfaceNumber" of its device).
std::optional<std::uint8_t> interfaceOfVideoNode(const std::filesystem::path& sysfsRoot, const std::string& node);

}  // namespace orvella::usb
