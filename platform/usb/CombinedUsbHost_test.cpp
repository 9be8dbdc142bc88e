/*
 * Checks that the combined host lists the hosts' devices one host after another, sends each
 * client's requests to the camera behind the chosen entry, refuses an entry it did not list, and
 * keeps the devices of hosts that can still enumerate. Cameras differ only by location, and the
 * requests each simulated camera records show which one a call reached.
 */
#include "platform/usb/CombinedUsbHost.h"

#include <gtest/gtest.h>

#include "platform/usb/SimulatedUsbHost.h"
#include "platform/usb/SimulatedUvcCamera.h"
#include "platform/usb/UvcRequestCode.h"

namespace orvella::usb {
namespace {

using Camera = SimulatedUvcCamera;

// A simulated camera that differs from the others only in its location, so the listing order can
// be checked through the locationID property.
std::shared_ptr<Camera> camera(std::uint32_t location) {
  Camera::Config c;
  c.locationID = location;
  return std::make_shared<Camera>(c);
}

// A GET_CUR of brightness through the combined host, on the `index`-th listed device.
UsbStatus readBrightness(CombinedUsbHost& host, std::size_t index) {
  std::vector<UsbServiceRef> devices;
  // An index past the end of the list counts as a plain error, so a short list is never taken for
  // a success.
  if (!succeeded(host.devices(devices)) || index >= devices.size()) return UsbStatus::error;
  std::unique_ptr<UsbDeviceClient> device;
  if (UsbStatus s = host.createDeviceClient(devices[index], device); !succeeded(s)) return s;
  std::vector<UsbServiceRef> interfaces;
  if (UsbStatus s = device->interfaces({0x0E, 0x01}, interfaces); !succeeded(s) || interfaces.empty()) return s;
  std::unique_ptr<UsbInterfaceClient> client;
  if (UsbStatus s = host.createInterfaceClient(interfaces[0], client); !succeeded(s)) return s;
  if (UsbStatus s = client->open(); !succeeded(s)) return s;
  std::vector<std::uint8_t> data(2);
  UsbDeviceRequest r{0xA1, uvc::kGetCur, 0x0200, 0x0200, data};
  return client->controlRequest(r);
}

TEST(CombinedUsbHost, ListsEveryHostsDevicesAndLetsTheListingHostServeThem) {
  auto first = std::make_shared<SimulatedUsbHost>();
  auto second = std::make_shared<SimulatedUsbHost>();
  auto a = camera(0x14100000), b = camera(0x14200000), c = camera(0x01200000);
  first->plug(a);
  first->plug(b);
  second->plug(c);
  CombinedUsbHost host({first, second});
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(host.devices(devices), UsbStatus::success);
  ASSERT_EQ(devices.size(), 3u);
  // Entry 2 is the second host's only camera: the first host's two devices come first, in the
  // order they were plugged.
  EXPECT_EQ(std::get<std::int64_t>(*devices[2]->property("locationID")), 0x01200000);

  // Only camera c records the request, so the client for entry 2 came from the host that listed
  // it.
  ASSERT_EQ(readBrightness(host, 2), UsbStatus::success);
  EXPECT_EQ(c->requests().size(), 1u);
  EXPECT_TRUE(a->requests().empty());
  EXPECT_TRUE(b->requests().empty());
  ASSERT_EQ(readBrightness(host, 1), UsbStatus::success);
  EXPECT_EQ(b->requests().size(), 1u);

  // A foreign entry is no argument for it.
  std::vector<UsbServiceRef> own;
  ASSERT_EQ(first->devices(own), UsbStatus::success);
  std::unique_ptr<UsbDeviceClient> client;
  EXPECT_EQ(host.createDeviceClient(own[0], client), UsbStatus::badArgument);
}

TEST(CombinedUsbHost, AHostThatCannotListLeavesTheOthersDevices) {
  auto first = std::make_shared<SimulatedUsbHost>();
  auto second = std::make_shared<SimulatedUsbHost>();
  second->plug(camera(0x01200000));
  // The first host refuses to enumerate while the second still lists its camera.
  first->setEnumerationStatus(UsbStatus::notPermitted);
  CombinedUsbHost host({first, second});
  std::vector<UsbServiceRef> devices;
  EXPECT_EQ(host.devices(devices), UsbStatus::success);
  EXPECT_EQ(devices.size(), 1u);
  second->setEnumerationStatus(UsbStatus::error);
  // With both hosts failing, the status is the first host's (notPermitted, not the second's error)
  // and the list is left empty.
  EXPECT_EQ(host.devices(devices), UsbStatus::notPermitted);
  EXPECT_TRUE(devices.empty());
}

}  // namespace
}  // namespace orvella::usb
