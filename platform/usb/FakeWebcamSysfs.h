#pragma once
// A sysfs tree of USB webcams in a folder of a test's own, laid out as the kernel lays it out:
// the USB device's directory under its host controller with its attributes (busnum, devpath,
// idVendor, idProduct, product) and its raw "descriptors" (the device descriptor followed by the
// configuration), one directory per interface with its bInterfaceNumber, the video nodes under
// the interface they belong to, each with its "device" link, and the class entries
// class/video4linux/<node> linking to them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvella::usb {

class FakeWebcamSysfs {
 public:
  struct Webcam {
    std::string port = "1-2";  // the USB device's directory name: bus, then ports
    unsigned bus = 1;
    std::string devpath = "2";
    std::uint16_t vendorID = 0;
    std::uint16_t productID = 0;
    std::string product;
    std::vector<std::uint8_t> configuration = uvcConfiguration();
    // Each node's name and the interface it belongs to: uvcvideo's capture node and metadata node
    // both hang under the Video Control interface.
    std::vector<std::pair<std::string, std::uint8_t>> nodes = {{"video0", 0}, {"video1", 0}};
  };

  // A UVC 1.1 configuration: Video Control interface `videoControl` with a camera terminal (ID 1),
  // a processing unit (ID 2), an extension unit (ID 3) when asked, an output terminal, and the
  // Video Streaming interface after it.
  static std::vector<std::uint8_t> uvcConfiguration(std::uint8_t videoControl = 0, bool extensionUnit = false);

  // Makes `root` (emptied first) with the class folder; removes it again when destroyed.
  explicit FakeWebcamSysfs(std::filesystem::path root);
  ~FakeWebcamSysfs();
  FakeWebcamSysfs(const FakeWebcamSysfs&) = delete;
  FakeWebcamSysfs& operator=(const FakeWebcamSysfs&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The webcam's USB device directory.
  std::filesystem::path plug(const Webcam& webcam);
  // Its directories and class entries go.
  void unplug(const Webcam& webcam);

 private:
  std::filesystem::path usbDirectory(const Webcam& webcam) const;
  std::filesystem::path root_;
};

}  // namespace orvella::usb
