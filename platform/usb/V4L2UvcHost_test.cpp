/*
 * Tests V4L2UvcHost end to end against a FakeWebcamSysfs tree in the temporary directory and
 * FakeUvcVideoNode instances keyed by node name. The fixture's host() sets Config.openNode to a
 * lambda that records each name it opens. The lambda fails with openError when that is set, and
 * otherwise serves the node of that name from "/dev" only. Tests plug webcams and then walk the
 * host's usual sequence: devices(), a device client, its Video Control interface, an interface
 * client, open(), and class requests built by request().
 */
#include "platform/usb/V4L2UvcHost.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>

#include "platform/usb/FakeUvcVideoNode.h"
#include "platform/usb/FakeWebcamSysfs.h"
#include "platform/usb/UsbLocation.h"
#include "platform/usb/UvcRequestCode.h"

namespace orvella::usb {
namespace {

namespace fs = std::filesystem;
using Control = FakeUvcVideoNode::Control;
using Bytes = std::vector<std::uint8_t>;

std::string nameOf(const UsbService& s) {
  auto v = s.property("USB Product Name");
  return v ? std::get<std::string>(*v) : "";
}
std::int64_t intOf(const UsbService& s, std::string_view key) { return std::get<std::int64_t>(*s.property(key)); }

class V4L2UvcHostTest : public ::testing::Test {
 protected:
  // A webcam with its capture node (video0, brightness only) and its metadata node (video1).
  FakeWebcamSysfs::Webcam webcam(std::string port, std::string devpath, std::uint16_t product, std::string video,
                                 std::string metadata, bool extensionUnit = false) {
    // Both nodes are registered for interface 0, so open() must tell them apart by capability. The
    // brightness default is the product ID's low byte: 0x0825 gives 0x25.
    FakeWebcamSysfs::Webcam w;
    w.port = std::move(port);
    w.devpath = std::move(devpath);
    w.vendorID = 0x046d;
    w.productID = product;
    w.product = "Cam " + std::to_string(product);
    w.configuration = FakeWebcamSysfs::uvcConfiguration(0, extensionUnit);
    w.nodes = {{video, 0}, {metadata, 0}};
    FakeUvcVideoNode::Config c;
    c.card = w.product;
    c.controls = {Control::integer(V4L2_CID_BRIGHTNESS, 0, 255, 1, static_cast<std::int32_t>(product & 0xFF))};
    nodes[video] = std::make_shared<FakeUvcVideoNode>(c);
    FakeUvcVideoNode::Config m;
    m.metadata = true;
    nodes[metadata] = std::make_shared<FakeUvcVideoNode>(m);
    return w;
  }

  V4L2UvcHost host() {
    V4L2UvcHost::Config config;
    config.sysfsRoot = sysfs.root();
    config.deviceFolder = "/dev";
    config.openNode = [this](const fs::path& path, int& error) -> V4L2Ioctl {
      opened.push_back(path.filename().string());
      if (openError != 0) {
        error = openError;
        return {};
      }
      auto it = nodes.find(path.filename().string());
      // A path outside "/dev", or a name that was never registered, answers ENOENT.
      if (path.parent_path() != "/dev" || it == nodes.end()) {
        error = ENOENT;
        return {};
      }
      return it->second->ioctl();
    };
    return V4L2UvcHost(config);
  }

  // The Video Control interface client of the first listed device.
  std::unique_ptr<UsbInterfaceClient> controlInterface(V4L2UvcHost& h, std::size_t device = 0) {
    // Expects exactly one Video Control interface (class 0x0E, subclass 0x01) on the chosen
    // device, and fails the test otherwise.
    std::vector<UsbServiceRef> devices;
    EXPECT_EQ(h.devices(devices), UsbStatus::success);
    std::unique_ptr<UsbDeviceClient> client;
    EXPECT_EQ(h.createDeviceClient(devices.at(device), client), UsbStatus::success);
    UsbInterfaceRequest request;
    request.bInterfaceClass = 0x0E;
    request.bInterfaceSubClass = 0x01;
    std::vector<UsbServiceRef> interfaces;
    EXPECT_EQ(client->interfaces(request, interfaces), UsbStatus::success);
    EXPECT_EQ(interfaces.size(), 1u);
    std::unique_ptr<UsbInterfaceClient> interface;
    EXPECT_EQ(h.createInterfaceClient(interfaces.at(0), interface), UsbStatus::success);
    return interface;
  }

  static UsbStatus request(UsbInterfaceClient& client, std::uint8_t code, std::uint8_t entity, std::uint8_t selector,
                           Bytes& data, std::uint8_t interface = 0) {
    // The direction follows the code: SET_CUR is host-to-device (0x21) and everything else
    // device-to-host (0xA1). wValue carries the selector in its high byte; wIndex carries the
    // entity in its high byte and the interface in its low byte. The answer is checked through
    // `data`.
    UsbDeviceRequest r;
    r.bmRequestType = code == uvc::kSetCur ? 0x21 : 0xA1;
    r.bRequest = code;
    r.wValue = static_cast<std::uint16_t>(selector << 8);
    r.wIndex = static_cast<std::uint16_t>(entity << 8 | interface);
    r.data = data;
    return client.controlRequest(r);
  }

  // The path includes the process ID and the test name, so concurrent or repeated runs each get
  // their own tree.
  FakeWebcamSysfs sysfs{fs::temp_directory_path() / ("orvella-uvc-sysfs-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name())};
  std::map<std::string, std::shared_ptr<FakeUvcVideoNode>> nodes;
  std::vector<std::string> opened;
  int openError = 0;
};

TEST_F(V4L2UvcHostTest, ListsEachWebcamOnceWithItsLocationIDsAndName) {
  sysfs.plug(webcam("1-2", "2", 0x0825, "video0", "video1"));
  sysfs.plug(webcam("3-1.4", "1.4", 0x085c, "video2", "video3"));
  V4L2UvcHost h = host();
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(h.devices(devices), UsbStatus::success);
  ASSERT_EQ(devices.size(), 2u);
  // Port "1-2" with devpath "2" and port "3-1.4" with devpath "1.4" give bus 1 with port chains
  // {2} and {1, 4}. The name "Cam 2085" is 0x0825 in decimal. `opened` stays empty because listing
  // reads only sysfs.
  const std::uint8_t first[] = {2}, second[] = {1, 4};
  EXPECT_EQ(intOf(*devices[0], "locationID"), usbLocationID(1, first));
  EXPECT_EQ(intOf(*devices[1], "locationID"), usbLocationID(1, second));
  EXPECT_EQ(intOf(*devices[1], "idVendor"), 0x046d);
  EXPECT_EQ(intOf(*devices[1], "idProduct"), 0x085c);
  EXPECT_EQ(nameOf(*devices[0]), "Cam 2085");
  EXPECT_TRUE(opened.empty()) << "listing opens no node";
}

TEST_F(V4L2UvcHostTest, TheConfigurationComesFromSysfsAndRequestsReachTheCaptureNode) {
  // The metadata node has the lower number: it is passed over.
  const auto cam = webcam("1-2", "2", 0x0825, "video5", "video4");
  sysfs.plug(cam);
  V4L2UvcHost h = host();
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(h.devices(devices), UsbStatus::success);
  std::unique_ptr<UsbDeviceClient> device;
  ASSERT_EQ(h.createDeviceClient(devices.at(0), device), UsbStatus::success);
  Bytes configuration;
  ASSERT_EQ(device->configurationDescriptor(0, configuration), UsbStatus::success);
  EXPECT_EQ(configuration, cam.configuration);
  // The file holds one configuration, so index 1 runs past the end and answers unsupported.
  EXPECT_EQ(device->configurationDescriptor(1, configuration), UsbStatus::unsupported);

  // Each interface once, whatever alternate settings it has (the streaming one has two).
  struct Listing {
    const char* what;
    UsbInterfaceRequest request;
    std::vector<std::int64_t> numbers;
  } listings[] = {
      {"every interface", {}, {0, 1}},
      {"video control", {0x0E, 0x01}, {0}},
      {"video streaming", {0x0E, 0x02}, {1}},
  };
  for (const auto& l : listings) {
    SCOPED_TRACE(l.what);
    std::vector<UsbServiceRef> interfaces;
    ASSERT_EQ(device->interfaces(l.request, interfaces), UsbStatus::success);
    std::vector<std::int64_t> numbers;
    for (const auto& i : interfaces) {
      numbers.push_back(intOf(*i, "bInterfaceNumber"));
      EXPECT_EQ(intOf(*i, "bAlternateSetting"), 0);
    }
    EXPECT_EQ(numbers, l.numbers);
  }

  auto interface = controlInterface(h);
  Bytes two(2);
  EXPECT_EQ(request(*interface, uvc::kGetCur, 2, 0x02, two), UsbStatus::notOpen) << "requests wait for open()";
  ASSERT_EQ(interface->open(), UsbStatus::success);
  // video4, the metadata node, comes first in sysfs order and is dropped for lacking capture;
  // video5 is kept.
  EXPECT_EQ(opened, (std::vector<std::string>{"video4", "video5"}));
  ASSERT_EQ(request(*interface, uvc::kGetCur, 2, 0x02, two), UsbStatus::success);  // processing unit brightness
  // 0x25 is the brightness default the fixture derived from product 0x0825.
  EXPECT_EQ(two, (Bytes{0x25, 0}));
  Bytes set{0x30, 0};
  ASSERT_EQ(request(*interface, uvc::kSetCur, 2, 0x02, set), UsbStatus::success);
  EXPECT_EQ(nodes["video5"]->current(V4L2_CID_BRIGHTNESS), 0x30);

  struct Case {
    const char* what;
    std::uint8_t entity, selector, interface;
  } stalled[] = {
      {"brightness asked of the camera terminal", 1, 0x02, 0},
      {"an entity the descriptors do not have", 9, 0x02, 0},
      {"another interface", 2, 0x02, 1},
  };
  // Each of these stalls for its own reason. The camera terminal's selector 0x02 finds no V4L2
  // control on a node holding only brightness. Entity 9 is in no descriptor. Interface 1 does not
  // match the client's interface 0.
  for (const auto& c : stalled) EXPECT_EQ(request(*interface, uvc::kGetCur, c.entity, c.selector, two, c.interface), UsbStatus::pipeStalled) << c.what;
  EXPECT_EQ(interface->close(), UsbStatus::success);
  EXPECT_EQ(request(*interface, uvc::kGetCur, 2, 0x02, two), UsbStatus::notOpen);
}

TEST_F(V4L2UvcHostTest, ExtensionUnitRequestsPassThroughTheDriversQuery) {
  sysfs.plug(webcam("1-2", "2", 0x0825, "video0", "video1", true));
  // Extension unit 3 with selector 0x01 holds two bytes. Requests reach it unchanged, so GET_LEN
  // answers 2 and SET_CUR is stored as sent.
  nodes["video0"]->addExtensionControl(3, 0x01, {0x11, 0x22});
  V4L2UvcHost h = host();
  auto interface = controlInterface(h);
  ASSERT_EQ(interface->open(), UsbStatus::success);
  Bytes len(2), cur(2), info(1);
  EXPECT_EQ(request(*interface, uvc::kGetLen, 3, 0x01, len), UsbStatus::success);
  EXPECT_EQ(len, (Bytes{2, 0}));
  EXPECT_EQ(request(*interface, uvc::kGetCur, 3, 0x01, cur), UsbStatus::success);
  EXPECT_EQ(cur, (Bytes{0x11, 0x22}));
  Bytes value{0x33, 0x44};
  EXPECT_EQ(request(*interface, uvc::kSetCur, 3, 0x01, value), UsbStatus::success);
  EXPECT_EQ(nodes["video0"]->extensionValue(3, 0x01), value);
  // Selector 0x02 was never registered, so the driver's refusal comes back as a stall.
  EXPECT_EQ(request(*interface, uvc::kGetInfo, 3, 0x02, info), UsbStatus::pipeStalled) << "no such selector";
}

TEST_F(V4L2UvcHostTest, AnUnpluggedWebcamFailsWithNoDeviceAndLeavesTheList) {
  const auto cam = webcam("1-2", "2", 0x0825, "video0", "video1");
  sysfs.plug(cam);
  V4L2UvcHost h = host();
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(h.devices(devices), UsbStatus::success);
  auto interface = controlInterface(h);
  ASSERT_EQ(interface->open(), UsbStatus::success);

  // Both the node and the sysfs entry go. The open node's ioctl then fails as noDevice, and open()
  // finds no device directory.
  nodes["video0"]->unplug();
  sysfs.unplug(cam);
  Bytes two(2);
  EXPECT_EQ(request(*interface, uvc::kGetCur, 2, 0x02, two), UsbStatus::noDevice);
  // close() still succeeds because it only drops the node.
  EXPECT_EQ(interface->close(), UsbStatus::success);
  EXPECT_EQ(interface->open(), UsbStatus::noDevice);
  std::unique_ptr<UsbDeviceClient> device;
  EXPECT_EQ(h.createDeviceClient(devices.at(0), device), UsbStatus::noDevice);
  ASSERT_EQ(h.devices(devices), UsbStatus::success);
  // Listing again finds no video node for the device, so the list is empty.
  EXPECT_TRUE(devices.empty());
}

TEST_F(V4L2UvcHostTest, OpeningFailsWithTheReasonTheNodeGives) {
  sysfs.plug(webcam("1-2", "2", 0x0825, "video0", "video1"));
  V4L2UvcHost h = host();
  auto interface = controlInterface(h);
  struct Case {
    int error;
    UsbStatus expected;
  } cases[] = {{EACCES, UsbStatus::notPermitted}, {EBUSY, UsbStatus::exclusiveAccess}, {EIO, UsbStatus::error}};
  // The same client is opened again after each failure, since a failed open keeps no node. Each
  // errno passes through usbStatusOfOpenError.
  for (const auto& c : cases) {
    openError = c.error;
    EXPECT_EQ(interface->open(), c.expected) << c.error;
  }
  // Without a capture node (only the metadata one) there is nothing to talk through.
  openError = 0;
  // Both names now serve the metadata node, so every open succeeds but no node captures video, and
  // open() answers unsupported.
  nodes["video0"] = nodes["video1"];
  EXPECT_EQ(interface->open(), UsbStatus::unsupported);
}

TEST_F(V4L2UvcHostTest, DescriptorsThatCannotBeReadGiveNoConfiguration) {
  const fs::path dir = sysfs.plug(webcam("1-2", "2", 0x0825, "video0", "video1"));
  V4L2UvcHost h = host();
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(h.devices(devices), UsbStatus::success);
  std::unique_ptr<UsbDeviceClient> device;
  ASSERT_EQ(h.createDeviceClient(devices.at(0), device), UsbStatus::success);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"no device descriptor first", {9, 0x02, 9, 0, 1, 1, 0, 0x80, 250}},
      {"a device descriptor and a truncated configuration", {18, 0x01, 0, 2, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9}},
  };
  // Each case overwrites the descriptors file. The empty file fails the length check. The second
  // case fails because its first descriptor is not of the device type. In the third, one byte
  // after the 18-byte device descriptor is too short for a configuration header. interfaces()
  // reads the same file, so it fails as well.
  for (const auto& c : cases) {
    std::ofstream(dir / "descriptors", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    Bytes configuration;
    EXPECT_EQ(device->configurationDescriptor(0, configuration), UsbStatus::error) << c.what;
    std::vector<UsbServiceRef> interfaces;
    EXPECT_FALSE(succeeded(device->interfaces({}, interfaces))) << c.what;
  }
}

}  // namespace
}  // namespace orvella::usb
