/*
 * Checks the libusb host in two ways. The first test builds libusb's parsed form of a
 * two-interface webcam configuration by hand, with every extra pointer aimed into the builder's
 * bytes, and expects libusbConfigurationBytes to reproduce those bytes exactly. The second test
 * lists the real devices through LibusbHost, checks their registry properties, and reads their
 * first configuration descriptor. It skips itself when the machine has no USB subsystem or no
 * attached device.
 */
#include "platform/usb/LibusbHost.h"

#include <gtest/gtest.h>

#include <libusb.h>

#include <vector>

#include "platform/usb/LibusbConfiguration.h"
#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libusb's parsed form of a webcam's configuration, its extra bytes pointing into `bytes`.
TEST(LibusbConfiguration, RebuildsTheBytesTheDeviceSent) {
  // The trailing ranges are byte offsets in the result. The configuration's own 9-byte header
  // fills 0..9, so the first entry starts at 9. The extra pointers and lengths below are taken
  // from these ranges.
  const Bytes bytes = UvcDescriptorBuilder(2)
                          .interfaceAssociation(0, 2, 0x0E, 0x03)                       // 9..17
                          .interface(0, 0, 0x0E, 0x01, 0, 1)                             // 17..26
                          .videoControlHeader({1})                                       // 26..39
                          .cameraTerminal(1, 0x0A2A)                                     // 39..57
                          .processingUnit(2, 1, 0x177B)                                  // 57..69
                          .outputTerminal(3, UvcDescriptorBuilder::kStreamingTerminal, 2)  // 69..78
                          .endpoint(0x83, 0x03, 16, 8)                                   // 78..85
                          .videoControlInterruptEndpoint(16)                             // 85..90
                          .interface(1, 0, 0x0E, 0x02, 0, 0)                             // 90..99
                          .streamingInputHeader(1, 0x81, 3)                              // 99..113
                          .uncompressedFormat(1, 1)                                      // 113..140
                          .uncompressedFrame(1, 640, 480)                                // 140..170
                          .interface(1, 1, 0x0E, 0x02, 0, 1)                             // 170..179
                          .endpoint(0x81, 0x05, 0x1400, 1)                               // 179..186
                          .bytes();
  // 186 is where the last endpoint ends, and it is also the wTotalLength set in the configuration
  // below.
  ASSERT_EQ(bytes.size(), 186u);
  // Pointers into `bytes` make each extra field alias the buffer, just as libusb's parsed
  // descriptors alias the raw ones.
  auto at = [&](std::size_t offset) { return bytes.data() + offset; };

  // The status endpoint's extra is the 5 bytes at 85..90, the class-specific descriptor that
  // directly follows it.
  libusb_endpoint_descriptor status{};
  status.bLength = 7;
  status.bEndpointAddress = 0x83;
  status.bmAttributes = 0x03;
  status.wMaxPacketSize = 16;
  status.bInterval = 8;
  status.extra = at(85);
  status.extra_length = 5;
  // Starts as a copy of the status endpoint; its extra is cleared because no descriptor follows
  // the endpoint at 179..186.
  libusb_endpoint_descriptor video = status;
  video.bEndpointAddress = 0x81;
  video.bmAttributes = 0x05;
  video.wMaxPacketSize = 0x1400;
  video.bInterval = 1;
  video.extra = nullptr;
  video.extra_length = 0;

  libusb_interface_descriptor control{};
  control.bLength = 9;
  control.bInterfaceNumber = 0;
  control.bNumEndpoints = 1;
  control.bInterfaceClass = 0x0E;
  control.bInterfaceSubClass = 0x01;
  control.endpoint = &status;
  // Covers 26..78, the four class-specific descriptors between the interface descriptor and its
  // endpoint: 52 bytes.
  control.extra = at(26);
  control.extra_length = 78 - 26;
  // Alternate 0 has no endpoint and carries 99..170 (header, format and frame: 71 bytes);
  // alternate 1 has one endpoint and no extra.
  libusb_interface_descriptor streaming[2]{};
  streaming[0] = control;
  streaming[0].bInterfaceNumber = 1;
  streaming[0].bNumEndpoints = 0;
  streaming[0].bInterfaceSubClass = 0x02;
  streaming[0].endpoint = nullptr;
  streaming[0].extra = at(99);
  streaming[0].extra_length = 170 - 99;
  streaming[1] = streaming[0];
  streaming[1].bAlternateSetting = 1;
  streaming[1].bNumEndpoints = 1;
  streaming[1].endpoint = &video;
  streaming[1].extra = nullptr;
  streaming[1].extra_length = 0;

  // Each libusb_interface pairs an array of alternate settings with its count: 1 for control, 2
  // for streaming.
  libusb_interface interfaces[2] = {{&control, 1}, {streaming, 2}};
  libusb_config_descriptor config{};
  config.bLength = 9;
  config.bDescriptorType = LIBUSB_DT_CONFIG;
  config.wTotalLength = 186;
  config.bNumInterfaces = 2;
  config.bConfigurationValue = 1;
  config.bmAttributes = 0x80;
  config.MaxPower = 250;
  config.interface = interfaces;
  // The interface association at 9..17 comes before any interface descriptor, so it belongs to the
  // configuration's extra.
  config.extra = at(9);
  config.extra_length = 8;

  // Equality needs the exact order: configuration header, its extra, then each alternate's
  // descriptor, its extra, and its endpoints each followed by their extra.
  EXPECT_EQ(libusbConfigurationBytes(config), bytes);
}

// Runs only where the machine has a USB subsystem; it needs no particular device.
TEST(LibusbHost, ListsAttachedDevicesWithTheirRegistryEntries) {
  auto host = LibusbHost::create();
  if (!host) GTEST_SKIP() << "no USB subsystem on this machine";
  std::vector<UsbServiceRef> devices;
  ASSERT_EQ(host->devices(devices), UsbStatus::success);
  if (devices.empty()) GTEST_SKIP() << "no USB devices attached";
  for (const auto& device : devices) {
    EXPECT_TRUE(device->property("idVendor"));
    EXPECT_TRUE(device->property("idProduct"));
    EXPECT_TRUE(device->property("locationID"));
    std::unique_ptr<UsbDeviceClient> client;
    ASSERT_EQ(host->createDeviceClient(device, client), UsbStatus::success);
    Bytes config;
    // A failed descriptor read is tolerated; only a successful one is checked.
    if (succeeded(client->configurationDescriptor(0, config))) {
      ASSERT_GE(config.size(), 9u);
      EXPECT_EQ(config[1], LIBUSB_DT_CONFIG);
      // Bytes 2 and 3 are wTotalLength, little-endian, so the whole descriptor must have been
      // returned. For 186 bytes they read 0xBA and 0x00.
      EXPECT_EQ(config[2] | config[3] << 8, static_cast<int>(config.size()));
    }
  }
}

}  // namespace
}  // namespace orvella::usb
