/*
 * Builds a fake sysfs tree of USB webcams under a test's root. `plug` writes the device's
 * attribute files and raw descriptors, one directory per interface, the video node directories
 * under them, and the relative links tying nodes, interfaces and class entries together. `unplug`
 * removes the links and the device directory. `uvcConfiguration` builds the configuration bytes
 * that follow the device descriptor in the descriptors file.
 */
#include "platform/usb/FakeWebcamSysfs.h"

#include <cstdio>
#include <fstream>

#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella::usb {
namespace {

namespace fs = std::filesystem;
using B = UvcDescriptorBuilder;

// Each attribute ends with a newline, as the kernel's sysfs attributes do.
void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

std::string hex(unsigned value, int digits) {
  char text[16];
  // Zero-padded lowercase hex of the given width, e.g. 0x1a at 4 digits gives "001a".
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendor, std::uint16_t product) {
  // Multi-byte fields are written low byte first.
  auto lo = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
  auto hi = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
  // USB 2.0, miscellaneous class with interface associations, one configuration.
  return {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, lo(vendor), hi(vendor), lo(product), hi(product),
          0x00, 0x01, 1, 2, 0, 1};
}

}  // namespace

std::vector<std::uint8_t> FakeWebcamSysfs::uvcConfiguration(std::uint8_t videoControl, bool extensionUnit) {
  // The streaming interface is numbered right after the Video Control interface, e.g. 0 and 1.
  const auto streaming = static_cast<std::uint8_t>(videoControl + 1);
  constexpr std::uint8_t kCamera = 1, kProcessing = 2, kExtension = 3, kOutput = 4;
  B b(2);
  b.interfaceAssociation(videoControl, 2, B::kVideoClass, 0x03)
      .interface(videoControl, 0, B::kVideoClass, B::kVideoControlSubclass, 0, 1)
      .videoControlHeader({streaming})
      .cameraTerminal(kCamera, 0x020A2A)  // auto-exposure mode, exposure time, focus, zoom, pan-tilt, auto focus
      .processingUnit(kProcessing, kCamera, 0x177F);
  if (extensionUnit) {
    std::vector<std::uint8_t> unit{27, 0x24, 0x06, kExtension};
    for (int i = 0; i < 16; ++i) unit.push_back(static_cast<std::uint8_t>(0xA0 + i));  // guidExtensionCode
    unit.insert(unit.end(), {1, 1, kProcessing, 2, 0x01, 0x00, 0});
    b.raw(unit);
  }
  // With an extension unit, the output terminal's last argument names the extension unit;
  // otherwise it names the processing unit.
  b.outputTerminal(kOutput, B::kStreamingTerminal, extensionUnit ? kExtension : kProcessing)
      .endpoint(0x83, 0x03, 16, 8)
      .videoControlInterruptEndpoint(16)
      .interface(streaming, 0, B::kVideoClass, B::kVideoStreamingSubclass, 0, 0)
      .streamingInputHeader(1, 0x81, kOutput)
      .uncompressedFormat(1, 1)
      .uncompressedFrame(1, 1280, 720)
      .interface(streaming, 1, B::kVideoClass, B::kVideoStreamingSubclass, 0, 1)
      .endpoint(0x81, 0x05, 0x1400, 1);
  return b.bytes();
}

FakeWebcamSysfs::FakeWebcamSysfs(fs::path root) : root_(std::move(root)) {
  // The root is emptied first, so nothing from an earlier run stays in the tree.
  fs::remove_all(root_);
  fs::create_directories(root_ / "class" / "video4linux");
}

FakeWebcamSysfs::~FakeWebcamSysfs() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(root_, ec);
}

fs::path FakeWebcamSysfs::usbDirectory(const Webcam& webcam) const {
  // Every webcam sits under the same host controller path; its bus picks the usbN directory and
  // its port picks the device directory beneath it.
  return root_ / "devices" / "pci0000:00" / "0000:00:14.0" / ("usb" + std::to_string(webcam.bus)) / webcam.port;
}

fs::path FakeWebcamSysfs::plug(const Webcam& webcam) {
  const fs::path dir = usbDirectory(webcam);
  fs::create_directories(dir);
  write(dir / "busnum", std::to_string(webcam.bus));
  write(dir / "devpath", webcam.devpath);
  write(dir / "idVendor", hex(webcam.vendorID, 4));
  write(dir / "idProduct", hex(webcam.productID, 4));
  if (!webcam.product.empty()) write(dir / "product", webcam.product);
  std::vector<std::uint8_t> descriptors = deviceDescriptor(webcam.vendorID, webcam.productID);
  descriptors.insert(descriptors.end(), webcam.configuration.begin(), webcam.configuration.end());
  std::ofstream(dir / "descriptors", std::ios::binary)
      .write(reinterpret_cast<const char*>(descriptors.data()), static_cast<std::streamsize>(descriptors.size()));
  for (const auto& [node, interface] : webcam.nodes) {
    // Interface directories are named by the port, then ":1.", then the interface number, so port
    // "1-2" with interface 0 gives "1-2:1.0".
    const fs::path interfaceDir = dir / (webcam.port + ":1." + std::to_string(interface));
    fs::create_directories(interfaceDir);
    write(interfaceDir / "bInterfaceNumber", hex(interface, 2));
    const fs::path nodeDir = interfaceDir / "video4linux" / node;
    fs::create_directories(nodeDir);
    // The links are relative, so they resolve inside the root wherever the root is placed.
    fs::create_directory_symlink(fs::relative(interfaceDir, nodeDir), nodeDir / "device");
    fs::create_directory_symlink(fs::relative(nodeDir, root_ / "class" / "video4linux"),
                                 root_ / "class" / "video4linux" / node);
  }
  return dir;
}

void FakeWebcamSysfs::unplug(const Webcam& webcam) {
  // The class links are removed one by one, since they live outside the device directory that
  // remove_all clears.
  for (const auto& [node, interface] : webcam.nodes) fs::remove(root_ / "class" / "video4linux" / node);
  fs::remove_all(usbDirectory(webcam));
}

}  // namespace orvella::usb
