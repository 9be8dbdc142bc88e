#include "platform/videocapture/V4L2DeviceIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvella {
namespace {

namespace fs = std::filesystem;

// A sysfs tree in a temporary folder, laid out as the kernel lays it out: the class entry of a
// node links to the node's directory under its device, whose "device" link leads to the device
// (a USB interface for a webcam).
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvella-sysfs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "video4linux");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

  // A USB device at `usbDir` (relative to devices/) with its attributes.
  fs::path usbDevice(const std::string& usbDir, const std::string& bus, const std::string& devpath,
                     const std::string& vendor, const std::string& product) {
    const fs::path dir = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / usbDir;
    fs::create_directories(dir);
    write(dir / "busnum", bus);
    write(dir / "devpath", devpath);
    write(dir / "idVendor", vendor);
    write(dir / "idProduct", product);
    return dir;
  }

  // A node `node` whose device is `deviceDir`.
  void node(const std::string& node, const fs::path& deviceDir) {
    const fs::path nodeDir = deviceDir / "video4linux" / node;
    fs::create_directories(nodeDir);
    fs::create_directory_symlink(fs::relative(deviceDir, nodeDir), nodeDir / "device");
    fs::create_directory_symlink(fs::relative(nodeDir, root_ / "class" / "video4linux"),
                                 root_ / "class" / "video4linux" / node);
  }

  fs::path root_;
};

TEST_F(FakeSysfs, UsbCameraGetsItsLocationVendorAndProduct) {
  struct Case {
    const char* usbDir;
    const char* bus;
    const char* devpath;
    const char* vendor;
    const char* product;
    const char* expected;
  };
  const Case cases[] = {
      // Bus 1, port 2 of the root hub, port 3 of the hub behind it.
      {"usb1/1-2/1-2.3", "1", "2.3", "046d", "085c", "0x01230000046d085c"},
      {"usb20/20-2", "20", "2", "05AC", "8600", "0x1420000005ac8600"},
      // Ports above 15 are written as 15.
      {"usb3/3-17", "3", "17", "1bcf", "2284", "0x03f000001bcf2284"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usbDir);
    const fs::path usb = usbDevice(c.usbDir, c.bus, c.devpath, c.vendor, c.product);
    const fs::path interface = usb / (fs::path(c.usbDir).filename().string() + ":1.0");
    fs::create_directories(interface);
    const std::string name = "video" + std::to_string(2 * n++);
    node(name, interface);
    EXPECT_EQ(v4l2UniqueID(root_, name, "usb-0000:00:14.0-2"), c.expected);
  }
}

TEST_F(FakeSysfs, OtherCamerasFallBackToBusInfoThenToTheNodePath) {
  // A camera on a platform bus: no USB device above it.
  const fs::path platform = root_ / "devices" / "platform" / "vivid.0";
  fs::create_directories(platform);
  node("video4", platform);
  EXPECT_EQ(v4l2UniqueID(root_, "video4", "platform:vivid-000"), "platform:vivid-000");
  EXPECT_EQ(v4l2UniqueID(root_, "video4", ""), "/dev/video4");
  // No sysfs entry at all.
  EXPECT_EQ(v4l2UniqueID(root_, "video9", "usb-0000:00:14.0-5"), "usb-0000:00:14.0-5");
  EXPECT_EQ(v4l2UniqueID(root_ / "missing", "video9", ""), "/dev/video9");
}

TEST_F(FakeSysfs, UnreadableUsbAttributesFallBackToBusInfo) {
  struct Case {
    const char* bus;
    const char* devpath;
    const char* vendor;
  };
  const Case cases[] = {{"1", "2", "zz6d"}, {"1", "2.x", "046d"}, {"300", "2", "046d"}, {"1", "", "046d"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " " + c.devpath + " " + c.vendor);
    const std::string dir = "usb1/1-" + std::to_string(n + 1);
    const fs::path usb = usbDevice(dir, c.bus, c.devpath, c.vendor, "085c");
    const std::string name = "video" + std::to_string(n++);
    node(name, usb);
    EXPECT_EQ(v4l2UniqueID(root_, name, "usb-bus-info"), "usb-bus-info");
  }
}

}  // namespace
}  // namespace orvella
