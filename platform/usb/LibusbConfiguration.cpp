/*
 * Turns libusb's parsed configuration back into descriptor bytes. It writes the configuration
 * header, then each interface's alternate settings, each followed by its endpoints, with every
 * entity followed by its extra bytes. The total length is patched in last.
 */
#include "platform/usb/LibusbConfiguration.h"

namespace orvella::usb {
namespace {

// Written little-endian, as USB descriptors store 16-bit fields.
void put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
  d.push_back(static_cast<std::uint8_t>(v & 0xFF));
  d.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putExtra(std::vector<std::uint8_t>& d, const unsigned char* extra, int length) {
  // A null or empty extra block adds nothing.
  if (extra && length > 0) d.insert(d.end(), extra, extra + length);
}

}  // namespace

std::vector<std::uint8_t> libusbConfigurationBytes(const libusb_config_descriptor& config) {
  std::vector<std::uint8_t> d{9, LIBUSB_DT_CONFIG};
  // A placeholder, patched once the final size is known.
  put16(d, 0);  // wTotalLength, below
  d.insert(d.end(), {config.bNumInterfaces, config.bConfigurationValue, config.iConfiguration,
                     config.bmAttributes, config.MaxPower});
  putExtra(d, config.extra, config.extra_length);
  for (int i = 0; i < config.bNumInterfaces && config.interface; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting && interface.altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      d.insert(d.end(), {9, LIBUSB_DT_INTERFACE, alt.bInterfaceNumber, alt.bAlternateSetting, alt.bNumEndpoints,
                         alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol, alt.iInterface});
      putExtra(d, alt.extra, alt.extra_length);
      for (int e = 0; e < alt.bNumEndpoints && alt.endpoint; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        // Only an endpoint whose bLength is 9 or more gets the two trailing fields; any other
        // endpoint is written as a 7-byte descriptor.
        const bool audio = ep.bLength >= 9;  // audio endpoints carry bRefresh and bSynchAddress
        d.insert(d.end(), {static_cast<std::uint8_t>(audio ? 9 : 7), LIBUSB_DT_ENDPOINT, ep.bEndpointAddress,
                           ep.bmAttributes});
        put16(d, ep.wMaxPacketSize);
        d.push_back(ep.bInterval);
        if (audio) d.insert(d.end(), {ep.bRefresh, ep.bSynchAddress});
        putExtra(d, ep.extra, ep.extra_length);
      }
    }
  }
  // The total is the rebuilt size, e.g. one interface with one endpoint and no extra bytes gives 9
  // + 9 + 7 = 25.
  d[2] = static_cast<std::uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<std::uint8_t>((d.size() >> 8) & 0xFF);
  return d;
}

}  // namespace orvella::usb
