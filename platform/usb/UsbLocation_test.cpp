#include "platform/usb/UsbLocation.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvella::usb {
namespace {

TEST(UsbLocation, BusThenOneDigitPerPort) {
  struct Case {
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    std::uint32_t expected;
  } cases[] = {
      {0x14, {}, 0x14000000},
      {0x14, {2}, 0x14200000},
      {0x14, {2, 3}, 0x14230000},
      {1, {1, 2, 3, 4, 5, 6}, 0x01123456},
      {1, {1, 2, 3, 4, 5, 6, 7}, 0x01123456},  // deeper than six hubs: left out
      {2, {20, 1}, 0x02F10000},                // a port above 15 is written as F
  };
  for (const auto& c : cases) EXPECT_EQ(usbLocationID(c.bus, c.ports), c.expected) << std::hex << c.expected;
}

}  // namespace
}  // namespace orvella::usb
