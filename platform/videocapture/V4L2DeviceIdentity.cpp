#include "platform/videocapture/V4L2DeviceIdentity.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/usb/UsbLocation.h"

namespace orvella {
namespace {

std::optional<std::string> readLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<unsigned> parse(const std::optional<std::string>& text, int base, unsigned max) {
  if (!text || text->empty()) return std::nullopt;
  unsigned value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value, base);
  if (ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

// "2.3" -> {2, 3}; the root hub's "0" -> {}.
std::optional<std::vector<std::uint8_t>> ports(const std::optional<std::string>& devpath) {
  if (!devpath) return std::nullopt;
  std::vector<std::uint8_t> result;
  if (*devpath == "0") return result;
  std::size_t start = 0;
  while (start <= devpath->size()) {
    const std::size_t dot = std::min(devpath->find('.', start), devpath->size());
    const auto port = parse(devpath->substr(start, dot - start), 10, 255);
    if (!port) return std::nullopt;
    result.push_back(static_cast<std::uint8_t>(*port));
    start = dot + 1;
  }
  return result;
}

std::optional<std::string> usbUniqueID(const std::filesystem::path& sysfsRoot, const std::string& node) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(sysfsRoot, ec);
  if (ec) return std::nullopt;
  std::filesystem::path dir = std::filesystem::canonical(sysfsRoot / "class" / "video4linux" / node / "device", ec);
  if (ec) return std::nullopt;
  // The node's device is a USB interface (or the USB device itself); the USB device is the first
  // directory upwards that has the device attributes.
  for (; dir != root && dir.has_relative_path(); dir = dir.parent_path()) {
    if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
    const auto bus = parse(readLine(dir / "busnum"), 10, 255);
    const auto path = ports(readLine(dir / "devpath"));
    const auto vendor = parse(readLine(dir / "idVendor"), 16, 0xFFFF);
    const auto product = parse(readLine(dir / "idProduct"), 16, 0xFFFF);
    if (!bus || !path || !vendor || !product) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x%04x%04x",
                  static_cast<unsigned>(usb::usbLocationID(static_cast<std::uint8_t>(*bus), *path)), *vendor, *product);
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

std::string v4l2UniqueID(const std::filesystem::path& sysfsRoot, const std::string& node, const std::string& busInfo) {
  if (auto id = usbUniqueID(sysfsRoot, node)) return *id;
  if (!busInfo.empty()) return busInfo;
  return "/dev/" + node;
}

}  // namespace orvella
