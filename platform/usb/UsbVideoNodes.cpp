/*
 * Finds, in a sysfs tree, the video nodes and the USB device and interface behind each one. Each
 * lookup resolves the node's class entry link to a canonical device directory, then reads one-line
 * attribute files and parses them strictly as numbers. usbDeviceOfVideoNode walks up to the first
 * directory with an idVendor file and turns its busnum and devpath into a location ID. A missing
 * or malformed attribute gives none, never a partial result.
 */
#include "platform/usb/UsbVideoNodes.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/usb/UsbLocation.h"
#include "platform/v4l2/V4L2Node.h"

namespace orvella::usb {
namespace {

namespace fs = std::filesystem;

// Returns the first line with its newline gone and trailing carriage returns and spaces stripped;
// none when the file can't be opened or is empty.
std::optional<std::string> readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Accepts only a whole number in `base` with nothing after it and no larger than `max`: "", "12a"
// in base 10 and "300" with max 255 all give none.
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
  // Splits on dots; an empty piece, as in "2." or "2..3", or a port above 255 makes the whole path
  // none. For "2.3" the pieces end at 1 and at the size 3, then start reaches 4 and the loop ends.
  while (start <= devpath->size()) {
    const std::size_t dot = std::min(devpath->find('.', start), devpath->size());
    const auto port = parse(devpath->substr(start, dot - start), 10, 255);
    if (!port) return std::nullopt;
    result.push_back(static_cast<std::uint8_t>(*port));
    start = dot + 1;
  }
  return result;
}

std::optional<fs::path> nodeDevice(const fs::path& sysfsRoot, const std::string& node) {
  std::error_code ec;
  fs::path dir = fs::canonical(sysfsRoot / "class" / "video4linux" / node / "device", ec);
  if (ec) return std::nullopt;
  return dir;
}

}  // namespace

std::vector<std::string> sysfsVideoNodes(const fs::path& sysfsRoot) {
  std::vector<std::pair<int, std::string>> numbered;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysfsRoot / "class" / "video4linux", ec)) {
    std::string name = entry.path().filename().string();
    if (auto n = v4l2NodeNumber(name)) numbered.emplace_back(*n, std::move(name));
  }
  // Pairs sort by node number first, so video2 comes before video10; names v4l2NodeNumber rejects
  // are left out, and an unreadable directory gives an empty list.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> nodes;
  for (auto& [n, name] : numbered) nodes.push_back(std::move(name));
  return nodes;
}

std::optional<SysfsUsbDevice> usbDeviceOfVideoNode(const fs::path& sysfsRoot, const std::string& node) {
  std::error_code ec;
  const fs::path root = fs::canonical(sysfsRoot, ec);
  if (ec) return std::nullopt;
  auto device = nodeDevice(sysfsRoot, node);
  if (!device) return std::nullopt;
  // The node's device is a USB interface (or the USB device itself).
  for (fs::path dir = *device; dir != root && dir.has_relative_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    const auto bus = parse(readLine(dir / "busnum"), 10, 255);
    const auto path = ports(readLine(dir / "devpath"));
    const auto vendor = parse(readLine(dir / "idVendor"), 16, 0xFFFF);
    const auto product = parse(readLine(dir / "idProduct"), 16, 0xFFFF);
    if (!bus || !path || !vendor || !product) return std::nullopt;
    return SysfsUsbDevice{dir, static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product),
                          usbLocationID(static_cast<std::uint8_t>(*bus), *path),
                          readLine(dir / "product").value_or(std::string())};
  }
  return std::nullopt;
}

std::optional<std::uint8_t> interfaceOfVideoNode(const fs::path& sysfsRoot, const std::string& node) {
  auto device = nodeDevice(sysfsRoot, node);
  if (!device) return std::nullopt;
  // Read as hexadecimal, like idVendor and idProduct.
  const auto number = parse(readLine(*device / "bInterfaceNumber"), 16, 0xFF);
  if (!number) return std::nullopt;
  return static_cast<std::uint8_t>(*number);
}

}  // namespace orvella::usb
