/*
 * Exercises the simulated camera through SimulatedUsbHost the way a driver does: Fixture plugs a
 * default camera, lists it and creates a client on its Video Control interface, which each test
 * must still open. The camera tests check the descriptor bytes and control bits, little-endian
 * answers, every request that should stall, and manual writes once their automatic mode is off.
 * The host tests check the opening rules, unplugging and the standard device list.
 */
#include "platform/usb/SimulatedUvcCamera.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/usb/SimulatedUsbHost.h"

namespace orvella::usb {
namespace {

using Camera = SimulatedUvcCamera;
constexpr std::uint8_t kIn = 0xA1;
constexpr std::uint8_t kOut = 0x21;
// The high byte of wIndex is the entity ID and the low byte the interface, matching the default
// Config: processing unit 2 and camera terminal 1 on interface 0.
constexpr std::uint16_t kProcessingUnit = 2 << 8;  // entity 2, interface 0
constexpr std::uint16_t kCameraTerminal = 1 << 8;

// A client on the camera's Video Control interface, opened, as a driver of the camera holds it.
struct Fixture {
  SimulatedUsbHost host;
  std::shared_ptr<Camera> camera = std::make_shared<Camera>(Camera::Config{});
  std::unique_ptr<UsbInterfaceClient> client;

  Fixture() {
    host.plug(camera);
    std::vector<UsbServiceRef> devices;
    std::unique_ptr<UsbDeviceClient> device;
    std::vector<UsbServiceRef> interfaces;
    EXPECT_EQ(host.devices(devices), UsbStatus::success);
    EXPECT_EQ(host.createDeviceClient(devices.at(0), device), UsbStatus::success);
    // Filters by class and subclass only, the other fields staying kDontCare, so interfaces.at(0)
    // is the Video Control interface.
    EXPECT_EQ(device->interfaces({0x0E, 0x01}, interfaces), UsbStatus::success);
    EXPECT_EQ(host.createInterfaceClient(interfaces.at(0), client), UsbStatus::success);
  }

  UsbStatus request(std::uint8_t type, std::uint8_t code, std::uint8_t selector, std::uint16_t wIndex,
                    std::vector<std::uint8_t>& data) {
    // The selector goes into the high byte of wValue with a zero low byte, as answer() requires.
    UsbDeviceRequest r{type, code, static_cast<std::uint16_t>(selector << 8), wIndex, data};
    return client->controlRequest(r);
  }
};

std::vector<std::uint8_t> classDescriptor(const std::vector<std::uint8_t>& config, std::uint8_t subtype) {
  // Walks descriptors by their bLength byte; a length under 2 ends the walk because it could not
  // advance, and at + 2 < size keeps the subtype byte readable. Returns a copy of the first
  // class-specific descriptor (type 0x24) with the given subtype, or an empty vector.
  for (std::size_t at = 0; at + 2 < config.size() && config[at] >= 2; at += config[at]) {
    if (config[at + 1] == 0x24 && config[at + 2] == subtype) {
      return {config.begin() + static_cast<long>(at), config.begin() + static_cast<long>(at + config[at])};
    }
  }
  return {};
}

TEST(SimulatedUvcCamera, DescribesItselfAsAVideoClassDeviceWithItsControlBits) {
  Camera camera{Camera::Config{}};
  std::vector<std::uint8_t> config;
  ASSERT_EQ(camera.readConfiguration(0, config), UsbStatus::success);
  // Bytes 2 and 3 hold wTotalLength, which must cover the whole configuration returned.
  EXPECT_EQ(config[2] | config[3] << 8, static_cast<int>(config.size()));

  auto header = classDescriptor(config, 0x01);
  auto terminal = classDescriptor(config, 0x02);
  auto unit = classDescriptor(config, 0x05);
  ASSERT_EQ(header.size(), 13u);
  ASSERT_EQ(terminal.size(), 18u);
  ASSERT_EQ(unit.size(), 12u);
  EXPECT_EQ(header[3] | header[4] << 8, 0x0110);                   // bcdUVC
  // The header's total length spans the four class-specific Video Control descriptors: 13 + 18 +
  // 12 + 9 = 52.
  EXPECT_EQ(header[5] | header[6] << 8, 13 + 18 + 12 + 9);         // header, CT, PU, OT
  EXPECT_EQ(terminal[4] | terminal[5] << 8, 0x0201);               // camera sensor
  // Camera terminal: AE mode D1, exposure D3, focus D5, zoom D9, pan-tilt D11, focus auto D17.
  EXPECT_EQ(terminal[15] | terminal[16] << 8 | terminal[17] << 16, 0x20A2A);
  // Processing unit: brightness D0, contrast D1, saturation D3, sharpness D4, gamma D5,
  // WB temperature D6, backlight D8, gain D9, power line D10, WB auto D12.
  EXPECT_EQ(unit[8] | unit[9] << 8, 0x177B);

  std::vector<SimulatedUsbDevice::Interface> interfaces = camera.interfaces();
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(interfaces[0].subclass, 1);
  EXPECT_EQ(interfaces[1].subclass, 2);
  // "0x" + location 14200000 + vendor 1e4e + product 0110, all from the default Config.
  EXPECT_EQ(camera.captureUniqueID(), "0x142000001e4e0110");
}

TEST(SimulatedUvcCamera, AnswersInTheControlsOwnSizeLittleEndian) {
  Fixture f;
  ASSERT_EQ(f.client->open(), UsbStatus::success);
  // Set from the device's side so GET_CUR has a negative value to encode: -2 in two bytes is 0xFE
  // 0xFF.
  f.camera->setCurrent(UvcEntity::processingUnit, 0x02, -2);
  std::vector<std::uint8_t> two(2), four(4), one(1), eight(8);
  EXPECT_EQ(f.request(kIn, uvc::kGetCur, 0x02, kProcessingUnit, two), UsbStatus::success);
  EXPECT_EQ(two, (std::vector<std::uint8_t>{0xFE, 0xFF}));
  // Exposure time is a 4-byte field: 2047 is 0x07FF, sent low byte first.
  EXPECT_EQ(f.request(kIn, uvc::kGetMax, 0x04, kCameraTerminal, four), UsbStatus::success);
  EXPECT_EQ(four, (std::vector<std::uint8_t>{0xFF, 0x07, 0, 0}));  // exposure 2047
  EXPECT_EQ(f.request(kIn, uvc::kGetRes, 0x02, kCameraTerminal, one), UsbStatus::success);
  EXPECT_EQ(one[0], 0x09);  // manual and aperture priority
  // Pan-tilt takes 8 bytes; -36000 is 0xFFFF7360, little-endian, once for pan and once for tilt.
  EXPECT_EQ(f.request(kIn, uvc::kGetMin, 0x0D, kCameraTerminal, eight), UsbStatus::success);
  EXPECT_EQ(eight, (std::vector<std::uint8_t>{0x60, 0x73, 0xFF, 0xFF, 0x60, 0x73, 0xFF, 0xFF}));

  // 0xFD 0xFF decodes as signed -3, which lies inside brightness's -64...64.
  std::vector<std::uint8_t> brightness{0xFD, 0xFF};
  EXPECT_EQ(f.request(kOut, uvc::kSetCur, 0x02, kProcessingUnit, brightness), UsbStatus::success);
  EXPECT_EQ(f.camera->current(UvcEntity::processingUnit, 0x02), -3);
}

TEST(SimulatedUvcCamera, StallsWhatADeviceRefuses) {
  // Pan 0xA1 0x8C is 36001, one past the maximum; brightness 0xBF 0xFF is -65, one below the
  // minimum; selector 0x06 is absent from the standard processing unit; entity 7 matches neither
  // configured ID.
  struct Case {
    const char* what;
    std::uint8_t type, code, selector;
    std::uint16_t wIndex;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"control it lacks (hue)", kIn, uvc::kGetCur, 0x06, kProcessingUnit, {0, 0}},
      {"wrong length", kIn, uvc::kGetCur, 0x02, kProcessingUnit, {0, 0, 0, 0}},
      {"GET_MIN of a switch", kIn, uvc::kGetMin, 0x0B, kProcessingUnit, {0}},
      {"GET_MIN of the exposure modes", kIn, uvc::kGetMin, 0x02, kCameraTerminal, {0}},
      {"unknown request GET_INFO", kIn, 0x86, 0x02, kProcessingUnit, {0, 0}},
      {"brightness above its maximum", kOut, uvc::kSetCur, 0x02, kProcessingUnit, {65, 0}},
      {"brightness below its minimum", kOut, uvc::kSetCur, 0x02, kProcessingUnit, {0xBF, 0xFF}},
      {"anti-flicker 3", kOut, uvc::kSetCur, 0x05, kProcessingUnit, {3}},
      {"exposure mode not offered (auto)", kOut, uvc::kSetCur, 0x02, kCameraTerminal, {2}},
      {"two exposure modes at once", kOut, uvc::kSetCur, 0x02, kCameraTerminal, {9}},
      {"exposure time while exposure is automatic", kOut, uvc::kSetCur, 0x04, kCameraTerminal, {100, 0, 0, 0}},
      {"focus while autofocus is on", kOut, uvc::kSetCur, 0x06, kCameraTerminal, {10, 0}},
      {"pan beyond its range", kOut, uvc::kSetCur, 0x0D, kCameraTerminal, {0xA1, 0x8C, 0, 0, 0, 0, 0, 0}},
      {"GET with a host-to-device type", kOut, uvc::kGetCur, 0x02, kProcessingUnit, {0, 0}},
      {"SET with a device-to-host type", kIn, uvc::kSetCur, 0x02, kProcessingUnit, {0, 0}},
      {"another interface", kIn, uvc::kGetCur, 0x02, kProcessingUnit | 1, {0, 0}},
      {"unknown entity", kIn, uvc::kGetCur, 0x02, 7 << 8, {0, 0}},
  };
  // A new Fixture per case, so a value or mode changed by an earlier case can't affect a later
  // one.
  for (auto& c : cases) {
    Fixture f;
    ASSERT_EQ(f.client->open(), UsbStatus::success);
    EXPECT_EQ(f.request(c.type, c.code, c.selector, c.wIndex, c.data), UsbStatus::pipeStalled) << c.what;
  }
}

TEST(SimulatedUvcCamera, ManualValuesAreAcceptedOnceTheirAutomaticModeIsOff) {
  Fixture f;
  ASSERT_EQ(f.client->open(), UsbStatus::success);
  std::vector<std::uint8_t> manual{1}, exposure{100, 0, 0, 0}, off{0}, focus{10, 0};
  // Order matters: exposure mode 1 must be set before exposure time, and auto focus turned off
  // before focus, or those writes stall.
  EXPECT_EQ(f.request(kOut, uvc::kSetCur, 0x02, kCameraTerminal, manual), UsbStatus::success);
  EXPECT_EQ(f.request(kOut, uvc::kSetCur, 0x04, kCameraTerminal, exposure), UsbStatus::success);
  EXPECT_EQ(f.request(kOut, uvc::kSetCur, 0x08, kCameraTerminal, off), UsbStatus::success);
  EXPECT_EQ(f.request(kOut, uvc::kSetCur, 0x06, kCameraTerminal, focus), UsbStatus::success);
  EXPECT_EQ(f.camera->current(UvcEntity::cameraTerminal, 0x04), 100);
  EXPECT_EQ(f.camera->current(UvcEntity::cameraTerminal, 0x06), 10);
}

TEST(SimulatedUsbHost, InterfaceMustBeOpenedAndIsHeldExclusively) {
  Fixture f;
  std::vector<std::uint8_t> data(2);
  // A request on a closed interface fails before it reaches the device, so the camera's request
  // log stays empty.
  EXPECT_EQ(f.request(kIn, uvc::kGetCur, 0x02, kProcessingUnit, data), UsbStatus::notOpen);
  EXPECT_TRUE(f.camera->requests().empty());

  // The test expects exactly the next open() to be refused with exclusiveAccess and the one after
  // it to succeed.
  f.camera->holdInterface(0, 1);
  EXPECT_EQ(f.client->open(), UsbStatus::exclusiveAccess);
  EXPECT_EQ(f.client->open(), UsbStatus::success);
  EXPECT_EQ(f.request(kIn, uvc::kGetCur, 0x02, kProcessingUnit, data), UsbStatus::success);
  EXPECT_EQ(f.camera->requests().size(), 1u);

  // A second client of the same interface waits for the first to let go.
  std::vector<UsbServiceRef> devices, interfaces;
  std::unique_ptr<UsbDeviceClient> device;
  std::unique_ptr<UsbInterfaceClient> second;
  ASSERT_EQ(f.host.devices(devices), UsbStatus::success);
  ASSERT_EQ(f.host.createDeviceClient(devices.at(0), device), UsbStatus::success);
  ASSERT_EQ(device->interfaces({0x0E, 0x01}, interfaces), UsbStatus::success);
  ASSERT_EQ(f.host.createInterfaceClient(interfaces.at(0), second), UsbStatus::success);
  EXPECT_EQ(second->open(), UsbStatus::exclusiveAccess);
  // Resetting the first client releases the interface; openCount then reads 2, one for each client
  // that opened it.
  f.client.reset();
  EXPECT_EQ(second->open(), UsbStatus::success);
  EXPECT_EQ(f.camera->openCount(0), 2);
}

TEST(SimulatedUsbHost, UnpluggedDeviceFailsEveryCall) {
  Fixture f;
  ASSERT_EQ(f.client->open(), UsbStatus::success);
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(f.host.devices(devices), UsbStatus::success);
  // Unplugged after listing, so devices.at(0) is a stale reference for the checks below.
  f.host.unplug(f.camera);

  std::vector<std::uint8_t> data(2);
  EXPECT_EQ(f.request(kIn, uvc::kGetCur, 0x02, kProcessingUnit, data), UsbStatus::noDevice);
  std::unique_ptr<UsbDeviceClient> device;
  EXPECT_EQ(f.host.createDeviceClient(devices.at(0), device), UsbStatus::noDevice);
  std::vector<UsbServiceRef> now;
  EXPECT_EQ(f.host.devices(now), UsbStatus::success);
  EXPECT_TRUE(now.empty());
  // The registry entry still answers.
  EXPECT_EQ(devices.at(0)->property("idVendor"), RegistryValue(std::int64_t{0x1e4e}));
}

TEST(SimulatedUsbHost, StandardDevicesAreAKeyboardAndAWebcam) {
  // Expects the keyboard listed first and the webcam second, both named under the default nameKey.
  auto host = SimulatedUsbHost::withStandardDevices();
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(host->devices(devices), UsbStatus::success);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->property("USB Product Name"), RegistryValue(std::string("USB Keyboard")));
  EXPECT_EQ(devices[1]->property("USB Product Name"), RegistryValue(std::string("USB 2.0 Camera")));
}

}  // namespace
}  // namespace orvella::usb
