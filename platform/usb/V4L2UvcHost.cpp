/*
 * Implements a UsbHost over sysfs and V4L2. Devices are found as the USB parents of sysfs video
 * nodes, configuration descriptors are read from each device's sysfs descriptors file and parsed
 * here, and class requests go to an opened V4L2 node. DeviceService and InterfaceService carry
 * identity and properties, and they share one Config through a shared pointer; DeviceClient and
 * InterfaceClient act on them. Use follows the order devices(), createDeviceClient(),
 * interfaces(), createInterfaceClient(), and then open() before any controlRequest(). An interface
 * client's routing map of entity IDs is parsed once, from configuration 0, when the client is
 * created.
 */
#include "platform/usb/V4L2UvcHost.h"

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "platform/usb/UsbVideoNodes.h"
#include "platform/usb/UvcRequestCode.h"
#include "platform/usb/UvcV4L2Controls.h"

namespace orvella::usb {
namespace {

namespace fs = std::filesystem;
using ConfigRef = std::shared_ptr<const V4L2UvcHost::Config>;

constexpr std::uint8_t kDeviceDescriptor = 0x01;
constexpr std::uint8_t kConfigurationDescriptor = 0x02;
constexpr std::uint8_t kInterfaceDescriptor = 0x04;
constexpr std::uint8_t kClassInterfaceDescriptor = 0x24;
constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoControlSubclass = 0x01;
constexpr std::uint8_t kInputTerminal = 0x02;
constexpr std::uint8_t kProcessingUnit = 0x05;
constexpr std::uint8_t kExtensionUnit = 0x06;
constexpr std::uint16_t kCameraSensor = 0x0201;
constexpr std::uint8_t kClassToInterface = 0x21;  // bmRequestType without its direction bit

// Every whole descriptor of a configuration, in order; stops at the first malformed one.
template <typename Visit>
void forEachDescriptor(const std::vector<std::uint8_t>& d, Visit visit) {
  // The walk goes on only while at least two bytes remain, the length byte is at least 2 and the
  // descriptor fits in what is left. A length of 0 would never advance, and a length past the end
  // would read beyond the vector. The first descriptor failing any of these ends the walk, and
  // those before it have already been visited.
  for (std::size_t at = 0; d.size() - at >= 2 && d[at] >= 2 && d[at] <= d.size() - at; at += d[at]) {
    visit(d.data() + at, d[at]);
  }
}

// The aggregate's order puts the alternate setting last, not in its descriptor position.
struct InterfaceEntry {
  std::uint8_t number, interfaceClass, subclass, protocol, alternate;
};

std::vector<InterfaceEntry> interfacesIn(const std::vector<std::uint8_t>& configuration) {
  std::vector<InterfaceEntry> result;
  forEachDescriptor(configuration, [&](const std::uint8_t* p, std::uint8_t length) {
    // Standard interface descriptor offsets are 2 bInterfaceNumber, 3 bAlternateSetting, 5 class,
    // 6 subclass and 7 protocol. Each alternate setting yields its own entry, so an interface with
    // two settings appears twice.
    if (p[1] == kInterfaceDescriptor && length >= 9) result.push_back({p[2], p[5], p[6], p[7], p[3]});
  });
  return result;
}

// The units and terminals of Video Control interface `number` whose requests can be answered.
struct Entities {
  // Maps an entity ID to the kind whose controls are answered through V4L2 controls.
  std::map<std::uint8_t, UvcEntity> known;
  // IDs whose requests are passed unchanged to UVCIOC_CTRL_QUERY.
  std::set<std::uint8_t> extensionUnits;
};

Entities entitiesOf(const std::vector<std::uint8_t>& configuration, std::uint8_t number) {
  Entities entities;
  // `inside` is recomputed at every interface descriptor. Only the class-specific descriptors that
  // follow a Video Control descriptor of interface `number` are read, up to the next interface
  // descriptor; any alternate setting of that interface counts.
  bool inside = false;
  forEachDescriptor(configuration, [&](const std::uint8_t* p, std::uint8_t length) {
    if (p[1] == kInterfaceDescriptor && length >= 9) {
      inside = p[2] == number && p[5] == kVideoClass && p[6] == kVideoControlSubclass;
      return;
    }
    if (!inside || p[1] != kClassInterfaceDescriptor || length < 4) return;
    // In class-specific descriptors, byte 2 is the subtype and byte 3 the unit or terminal ID.
    const std::uint8_t id = p[3];
    // An input terminal counts only when wTerminalType (bytes 4 and 5, little-endian) is the
    // camera sensor type; requests to other input terminals stall. A repeated ID overwrites the
    // earlier kind.
    if (p[2] == kInputTerminal && length >= 6 && (p[4] | p[5] << 8) == kCameraSensor) {
      entities.known[id] = UvcEntity::cameraTerminal;
    } else if (p[2] == kProcessingUnit) {
      entities.known[id] = UvcEntity::processingUnit;
    } else if (p[2] == kExtensionUnit) {
      entities.extensionUnits.insert(id);
    }
  });
  return entities;
}

bool pathExists(const fs::path& path) {
  // The error_code overload is used so that a failing check reads as absent instead of throwing.
  std::error_code ec;
  return fs::exists(path, ec);
}

// Configuration `index` of the device's sysfs "descriptors": the device descriptor followed by
// each configuration whole (wTotalLength bytes).
UsbStatus readConfiguration(const SysfsUsbDevice& device, std::uint8_t index, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(device.directory / "descriptors", std::ios::binary);
  // An unopenable file means noDevice only when the device directory itself is gone; otherwise it
  // is a generic error.
  if (!in) return pathExists(device.directory) ? UsbStatus::error : UsbStatus::noDevice;
  std::vector<std::uint8_t> all;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) all.push_back(static_cast<std::uint8_t>(*it));
  // The file must start with a whole device descriptor: type 0x01, with a length of at least 2 and
  // at most the file size. Configurations follow it back to back.
  if (all.size() < 2 || all[1] != kDeviceDescriptor || all[0] < 2 || all[0] > all.size()) return UsbStatus::error;
  std::size_t at = all[0];
  for (int i = 0; at < all.size(); ++i) {
    if (all.size() - at < 4 || all[at + 1] != kConfigurationDescriptor) return UsbStatus::error;
    // wTotalLength is clamped to what remains, so a short last configuration comes back truncated
    // instead of read past the end. A total under 4 is refused, which also keeps `at` advancing.
    const std::size_t total = std::min<std::size_t>(all[at + 2] | all[at + 3] << 8, all.size() - at);
    if (total < 4) return UsbStatus::error;
    if (i == index) {
      bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + total));
      return UsbStatus::success;
    }
    at += total;
  }
  // The file ended before configuration `index`. With one configuration, index 1 ends here, and so
  // does index 0 when the file holds only the device descriptor.
  return UsbStatus::unsupported;
}

bool matches(std::uint16_t wanted, std::uint8_t value) {
  // kDontCare in a request field matches any descriptor value.
  return wanted == UsbInterfaceRequest::kDontCare || wanted == value;
}

bool capturesVideo(const V4L2Ioctl& node) {
  v4l2_capability capability{};
  if (node(VIDIOC_QUERYCAP, &capability) != 0) return false;
  // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, while capabilities
  // covers the whole device. That is how a metadata node of a capturing device is rejected.
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

UsbStatus extensionUnitRequest(const V4L2Ioctl& node, std::uint8_t unit, std::uint8_t selector,
                               UsbDeviceRequest& request) {
  // SET_CUR must be host-to-device and every other code device-to-host. A request whose direction
  // disagrees with its code stalls before the driver sees it.
  if (request.isDeviceToHost() == (request.bRequest == uvc::kSetCur)) return UsbStatus::pipeStalled;
  uvc_xu_control_query query{};
  query.unit = unit;
  query.selector = selector;
  query.query = request.bRequest;
  query.size = request.wLength();
  // The driver reads or writes `size` bytes at the request's own buffer, so a GET answer lands in
  // place. On success the whole buffer counts as transferred.
  query.data = request.data.data();
  if (node(UVCIOC_CTRL_QUERY, &query) != 0) return usbStatusOfIoctlError(errno);
  request.bytesTransferred = request.data.size();
  return UsbStatus::success;
}

// Published once per USB device. It holds the shared Config so that clients made from it later
// find openNode and the sysfs and /dev paths. The product name is left out when sysfs gave none.
class DeviceService : public UsbService {
 public:
  DeviceService(ConfigRef config, SysfsUsbDevice device) : config_(std::move(config)), device_(std::move(device)) {}

  std::optional<RegistryValue> property(std::string_view key) const override {
    if (key == "idVendor") return std::int64_t{device_.vendorID};
    if (key == "idProduct") return std::int64_t{device_.productID};
    if (key == "locationID") return std::int64_t{device_.locationID};
    if (key == "USB Product Name" && !device_.productName.empty()) return device_.productName;
    return std::nullopt;
  }
  const V4L2UvcHost::Config& config() const { return *config_; }
  const SysfsUsbDevice& device() const { return device_; }

 private:
  ConfigRef config_;
  SysfsUsbDevice device_;
};

using DeviceRef = std::shared_ptr<const DeviceService>;

// Stands for one interface in alternate setting 0. It keeps its device so that an interface client
// can reach the device's sysfs directory and Config.
class InterfaceService : public UsbService {
 public:
  InterfaceService(DeviceRef device, InterfaceEntry entry) : device_(std::move(device)), entry_(entry) {}

  std::optional<RegistryValue> property(std::string_view key) const override {
    if (key == "bInterfaceNumber") return std::int64_t{entry_.number};
    if (key == "bInterfaceClass") return std::int64_t{entry_.interfaceClass};
    if (key == "bInterfaceSubClass") return std::int64_t{entry_.subclass};
    if (key == "bInterfaceProtocol") return std::int64_t{entry_.protocol};
    if (key == "bAlternateSetting") return std::int64_t{entry_.alternate};
    return std::nullopt;
  }
  const DeviceRef& device() const { return device_; }
  std::uint8_t number() const { return entry_.number; }

 private:
  DeviceRef device_;
  InterfaceEntry entry_;
};

class DeviceClient : public UsbDeviceClient {
 public:
  explicit DeviceClient(DeviceRef device) : device_(std::move(device)) {}

  UsbStatus configurationDescriptor(std::uint8_t index, std::vector<std::uint8_t>& bytes) override {
    // The file is read again on every call, so an unplug or a changed file shows at once.
    return readConfiguration(device_->device(), index, bytes);
  }

  UsbStatus interfaces(const UsbInterfaceRequest& request, std::vector<UsbServiceRef>& interfaces) override {
    interfaces.clear();
    std::vector<std::uint8_t> configuration;
    if (const UsbStatus s = readConfiguration(device_->device(), 0, configuration); !succeeded(s)) return s;
    for (const InterfaceEntry& e : interfacesIn(configuration)) {
      // Only alternate setting 0 is listed, so each interface appears once. A request asking for
      // another alternate setting therefore matches nothing.
      if (e.alternate == 0 && matches(request.bInterfaceClass, e.interfaceClass) &&
          matches(request.bInterfaceSubClass, e.subclass) && matches(request.bInterfaceProtocol, e.protocol) &&
          matches(request.bAlternateSetting, e.alternate)) {
        interfaces.push_back(std::make_shared<InterfaceService>(device_, e));
      }
    }
    return UsbStatus::success;
  }

 private:
  DeviceRef device_;
};

class InterfaceClient : public UsbInterfaceClient {
 public:
  InterfaceClient(DeviceRef device, std::uint8_t number, Entities entities)
      : device_(std::move(device)), number_(number), entities_(std::move(entities)) {}

  UsbStatus open() override {
    // Calling open() on an open client succeeds without reopening.
    if (node_) return UsbStatus::success;
    const V4L2UvcHost::Config& config = device_->config();
    UsbStatus status = UsbStatus::unsupported;
    // Nodes are tried in sysfs order. Nodes of other devices or interfaces are skipped. A failed
    // open leaves its error as the answer unless a later node succeeds, and an opened node without
    // video capture is dropped.
    for (const std::string& name : sysfsVideoNodes(config.sysfsRoot)) {
      const auto usb = usbDeviceOfVideoNode(config.sysfsRoot, name);
      if (!usb || usb->directory != device_->device().directory ||
          interfaceOfVideoNode(config.sysfsRoot, name) != number_) {
        continue;
      }
      int error = 0;
      V4L2Ioctl node = config.openNode(config.deviceFolder / name, error);
      if (!node) {
        status = usbStatusOfOpenError(error);
        continue;
      }
      if (capturesVideo(node)) {
        node_ = std::move(node);
        return UsbStatus::success;
      }
    }
    // The result is unsupported when nothing usable opened. noDevice replaces any status once the
    // device directory is gone.
    return pathExists(device_->device().directory) ? status : UsbStatus::noDevice;
  }

  UsbStatus close() override {
    // Dropping the V4L2Ioctl is all that close() does, and a second close answers notOpen.
    if (!node_) return UsbStatus::notOpen;
    node_ = nullptr;
    return UsbStatus::success;
  }

  UsbStatus controlRequest(UsbDeviceRequest& request) override {
    // Zeroed first, so every stalled or failed path reports no bytes transferred.
    request.bytesTransferred = 0;
    if (!node_) return UsbStatus::notOpen;
    // Masking with 0x7F drops the direction bit. The low byte of wIndex must name this interface,
    // and the low byte of wValue must be 0. Example: wValue 0x0200 with wIndex 0x0200 asks for
    // selector 2 of entity 2 on interface 0.
    if ((request.bmRequestType & 0x7F) != kClassToInterface || (request.wIndex & 0xFF) != number_ ||
        (request.wValue & 0xFF) != 0) {
      return UsbStatus::pipeStalled;
    }
    const auto entity = static_cast<std::uint8_t>(request.wIndex >> 8);
    const auto selector = static_cast<std::uint8_t>(request.wValue >> 8);
    // Extension units are checked before the known map, so an ID found in both goes through
    // UVCIOC_CTRL_QUERY.
    if (entities_.extensionUnits.count(entity)) return extensionUnitRequest(node_, entity, selector, request);
    const auto known = entities_.known.find(entity);
    if (known == entities_.known.end()) return UsbStatus::pipeStalled;
    return uvcRequestThroughV4L2(node_, known->second, selector, request);
  }

 private:
  DeviceRef device_;
  std::uint8_t number_;
  Entities entities_;
  V4L2Ioctl node_;
};

}  // namespace

V4L2UvcHost::V4L2UvcHost() : V4L2UvcHost(Config{}) {}

V4L2UvcHost::V4L2UvcHost(Config config) {
  // Without an openNode, nodes are opened with openV4L2Node. The Config is then fixed behind a
  // shared pointer that every DeviceService keeps.
  if (!config.openNode) config.openNode = openV4L2Node;
  config_ = std::make_shared<const Config>(std::move(config));
}

UsbStatus V4L2UvcHost::devices(std::vector<UsbServiceRef>& devices) {
  devices.clear();
  std::set<fs::path> listed;
  for (const std::string& name : sysfsVideoNodes(config_->sysfsRoot)) {
    auto usb = usbDeviceOfVideoNode(config_->sysfsRoot, name);
    // A device with several nodes, such as a capture node and a metadata node, would otherwise be
    // listed once per node. The set keeps the first, so devices come in the order of their first
    // node.
    if (!usb || !listed.insert(usb->directory).second) continue;
    devices.push_back(std::make_shared<DeviceService>(config_, std::move(*usb)));
  }
  return UsbStatus::success;
}

UsbStatus V4L2UvcHost::createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) {
  // Only services of the kind this host creates cast to DeviceService; anything else is
  // badArgument.
  auto service = std::dynamic_pointer_cast<const DeviceService>(device);
  if (!service) return UsbStatus::badArgument;
  if (!pathExists(service->device().directory)) return UsbStatus::noDevice;
  client = std::make_unique<DeviceClient>(std::move(service));
  return UsbStatus::success;
}

UsbStatus V4L2UvcHost::createInterfaceClient(const UsbServiceRef& interface,
                                             std::unique_ptr<UsbInterfaceClient>& client) {
  auto* service = dynamic_cast<const InterfaceService*>(interface.get());
  if (!service) return UsbStatus::badArgument;
  std::vector<std::uint8_t> configuration;
  // Configuration 0 is read now, so the entity map is fixed at creation. A read failure, such as
  // noDevice after an unplug, is returned and no client is made.
  if (const UsbStatus s = readConfiguration(service->device()->device(), 0, configuration); !succeeded(s)) return s;
  client = std::make_unique<InterfaceClient>(service->device(), service->number(),
                                             entitiesOf(configuration, service->number()));
  return UsbStatus::success;
}

}  // namespace orvella::usb
