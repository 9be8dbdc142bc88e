#pragma once
// The unique ID of a V4L2 camera, stable across runs and replugs into the same port. A USB
// camera gets the form the webcam's USB control channel is matched by: "0x" + location ID
// (usbLocationID() of its bus and ports) as 8 hexadecimal digits + vendor and product ID as 4
// each, lower case, read from the USB device above the node in sysfs. Any other camera gets its
// driver's bus info, or the node's path when the driver gives none.
//
// Threads: pure function (reads sysfs).
#include <filesystem>
#include <string>

namespace orvella {

// `node` is the node's name ("video0"), `sysfsRoot` where sysfs is mounted ("/sys").
std::string v4l2UniqueID(const std::filesystem::path& sysfsRoot, const std::string& node, const std::string& busInfo);

}  // namespace orvella
