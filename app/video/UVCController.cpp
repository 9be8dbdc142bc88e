/*
 * Finds the USB device behind a camera and reads and writes its hardware controls with video class
 * control requests. controller() scores the enumerated devices against the camera's unique ID and
 * name. create() then opens a device client, reads the interface number and entity IDs from the
 * configuration descriptor, and takes the video control interface. Every later read and write goes
 * through send(), which addresses the entity and selector and opens the interface on first need.
 * Single-value controls take their address and size from UVCControlSpec; pan and tilt share one
 * 8-byte control.
 */
#include "app/video/UVCController.h"

#include <array>
#include <cstdio>

#include "app/video/VideoControlDescriptors.h"

namespace orvella {
namespace {

using usb::UsbStatus;

// Selector of the combined pan-tilt control: 8 bytes, pan in the first four and tilt in the last
// four, each little-endian and signed.
constexpr std::uint8_t kPanTiltAbsolute = 0x0D;
// Class and subclass matched when looking for the video control interface.
constexpr std::uint8_t kVideoClass = 14;
constexpr std::uint8_t kVideoControlSubclass = 1;

// None when the property is missing or holds something other than an integer; no conversion is
// tried.
std::optional<std::int64_t> intProperty(const usb::UsbService& service, std::string_view key) {
  auto v = service.property(key);
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
  return std::nullopt;
}

std::optional<std::string> stringProperty(const usb::UsbService& service, std::string_view key) {
  auto v = service.property(key);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

// Scores how well a device fits the camera, from 0 to 4. It adds 2 for its location ID in hex
// inside the lowercased unique ID and 1 for vendor and product as eight hex digits. It adds 1 more
// for a case-insensitive name match. For vendor 0x1234 and product 0x0abc the searched text is
// "12340abc".
int matchScore(const UVCController::USBDeviceInfo& d, const std::string& uid, std::string_view localizedName) {
  char text[32];
  int score = 0;
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(d.locationID));
  // A zero location prints as "0", which could match many IDs, so it earns nothing.
  if (d.locationID != 0 && uid.find(text) != std::string::npos) score = 2;
  std::snprintf(text, sizeof text, "%04x%04x", static_cast<unsigned>(d.vendorID & 0xFFFFFFFF),
                static_cast<unsigned>(d.productID & 0xFFFFFFFF));
  // score is 0 or 2 here, so |= 1 adds one.
  if (uid.find(text) != std::string::npos) score |= 1;
  if (!d.name.empty() && equalIgnoringCase(localizedName, d.name)) score += 1;
  return score;
}

std::int32_t readInt32LE(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

// Writes the low `bytes` bytes of value, least significant first; -1 in 2 bytes becomes FF FF and
// higher bytes are dropped.
void writeLE(std::uint8_t* p, int bytes, std::int64_t value) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

}  // namespace

UVCController::UVCController(std::string name) : deviceName_(std::move(name)) {}

// Closes the interface only if this object opened it, before releasing the interface client and
// then the device client.
UVCController::~UVCController() {
  if (controlInterface_) {
    if (interfaceIsOpen_) controlInterface_->close();
    controlInterface_.reset();
  }
  deviceInterface_.reset();
}

std::vector<UVCController::USBDeviceInfo> UVCController::enumerateUSBDevices(usb::UsbHost& host) {
  std::vector<usb::UsbServiceRef> services;
  if (!usb::succeeded(host.devices(services))) return {};
  std::vector<USBDeviceInfo> devices;
  devices.reserve(services.size());
  for (auto& service : services) {
    if (!service) continue;
    USBDeviceInfo info;
    info.vendorID = intProperty(*service, "idVendor").value_or(0);
    info.productID = intProperty(*service, "idProduct").value_or(0);
    info.locationID = static_cast<std::uint32_t>(intProperty(*service, "locationID").value_or(0) & 0xFFFFFFFF);
    // Prefers the first name property, then the second, then empty; an empty name never scores in
    // matchScore.
    info.name = stringProperty(*service, "USB Product Name")
                    .value_or(stringProperty(*service, "kUSBProductString").value_or(std::string()));
    info.service = std::move(service);
    devices.push_back(std::move(info));
  }
  return devices;
}

std::unique_ptr<UVCController> UVCController::controller(usb::UsbHost& host, std::string_view matchingUniqueID,
                                                         std::string_view localizedName) {
  const std::vector<USBDeviceInfo> devices = enumerateUSBDevices(host);
  const std::string uid = lowercased(matchingUniqueID);

  const USBDeviceInfo* best = nullptr;
  int bestScore = 0;
  for (const auto& d : devices) {
    int score = matchScore(d, uid, localizedName);
    // Strictly greater, so a device scoring 0 is never chosen and the first of equal scores wins.
    if (score > bestScore) {
      best = &d;
      bestScore = score;
    }
  }
  // The best match is the camera or nothing is: trying others could bind the wrong camera.
  if (best) return create(host, best->service, best->name);

  // Reached only when no device scored. Each device is tried in enumeration order, and the first
  // that opens as a video control device is returned.
  for (const auto& d : devices) {
    if (auto c = create(host, d.service, d.name)) return c;
  }
  return nullptr;
}

std::unique_ptr<UVCController> UVCController::create(usb::UsbHost& host, const usb::UsbServiceRef& service,
                                                     std::string name) {
  std::unique_ptr<UVCController> c(new UVCController(std::move(name)));
  std::unique_ptr<usb::UsbDeviceClient> device;
  if (!service || !usb::succeeded(host.createDeviceClient(service, device)) || !device) return nullptr;
  // Stored before the steps below so a failure destroys it along with the controller.
  c->deviceInterface_ = std::move(device);
  if (c->parseVideoControlDescriptors(*c->deviceInterface_) &&
      c->openControlInterface(*c->deviceInterface_, host)) {
    return c;
  }
  return nullptr;
}

bool UVCController::parseVideoControlDescriptors(usb::UsbDeviceClient& device) {
  std::vector<std::uint8_t> bytes;
  if (!usb::succeeded(device.configurationDescriptor(0, bytes))) return false;
  auto found = VideoControlDescriptors::parse(bytes);
  if (!found) return false;
  vcInterfaceNumber_ = found->interfaceNumber;
  cameraTerminalID_ = found->cameraTerminalID;
  processingUnitID_ = found->processingUnitID;
  return true;
}

bool UVCController::openControlInterface(usb::UsbDeviceClient& device, usb::UsbHost& host) {
  usb::UsbInterfaceRequest request;
  request.bInterfaceClass = kVideoClass;
  request.bInterfaceSubClass = kVideoControlSubclass;
  std::vector<usb::UsbServiceRef> interfaces;
  if (!usb::succeeded(device.interfaces(request, interfaces)) || interfaces.empty()) return false;
  std::unique_ptr<usb::UsbInterfaceClient> client;
  if (!usb::succeeded(host.createInterfaceClient(interfaces.front(), client)) || !client) return false;
  controlInterface_ = std::move(client);
  return true;
}

std::uint16_t UVCController::entityID(UVCUnit unit) const {
  return unit == UVCUnit::processingUnit ? processingUnitID_ : cameraTerminalID_;
}

usb::UsbStatus UVCController::send(std::uint8_t request, std::uint16_t entityID, std::uint8_t selector,
                                   std::span<std::uint8_t> data) {
  if (!controlInterface_) return UsbStatus::notAttached;
  // An entity ID of 0 is treated as absent, and no request is sent.
  if (entityID == 0) return UsbStatus::unsupported;
  usb::UsbDeviceRequest r;
  // Direction follows the request: SET_CUR sends `data` to the camera, and every other request
  // reads into it.
  r.bmRequestType = request == usb::uvc::kSetCur ? 0x21 : 0xA1;
  r.bRequest = request;
  r.wValue = static_cast<std::uint16_t>(selector << 8);
  // The selector goes in the high byte of wValue; wIndex has the entity ID in its high byte and
  // the control interface number in its low byte.
  r.wIndex = static_cast<std::uint16_t>((entityID << 8) + vcInterfaceNumber_);
  r.data = data;
  UsbStatus status = controlInterface_->controlRequest(r);
  if (status == UsbStatus::notOpen) {
    // Opened on first use and kept open; a holder that lets go right away gets a second try.
    UsbStatus opened = controlInterface_->open();
    // Only an exclusive-access failure gets a second open. The request is resent whatever the open
    // returned, and that status is the result.
    if (opened == UsbStatus::exclusiveAccess) opened = controlInterface_->open();
    if (usb::succeeded(opened)) interfaceIsOpen_ = true;
    status = controlInterface_->controlRequest(r);
  }
  return status;
}

bool UVCController::setValue(std::int64_t value, UVCControlID id) {
  auto spec = UVCControlSpec::spec(id);
  // Rows outside 0 to 4 bytes would not fit the 4-byte buffer, so they fail.
  if (!spec || spec->byteCount < 0 || spec->byteCount > 4) return false;
  std::array<std::uint8_t, 4> buffer{};
  // Values wider than the control are cut to its byte count; 256 in 1 byte sends 0.
  writeLE(buffer.data(), spec->byteCount, value);
  return usb::succeeded(send(usb::uvc::kSetCur, entityID(spec->unit), spec->selector,
                             std::span(buffer.data(), static_cast<std::size_t>(spec->byteCount))));
}

std::optional<std::int64_t> UVCController::readValue(std::uint8_t request, const UVCControlSpec& spec) {
  // The data buffer holds 4 bytes; a longer control is not one of the table's.
  if (spec.byteCount < 0 || spec.byteCount > 4) return std::nullopt;
  std::array<std::uint8_t, 4> buffer{};
  const auto length = static_cast<std::size_t>(spec.byteCount);
  if (!usb::succeeded(send(request, entityID(spec.unit), spec.selector, std::span(buffer.data(), length)))) {
    return std::nullopt;
  }
  std::uint32_t raw = 0;
  // Bytes assemble little-endian and are sign-extended by width only for signed rows: {0xFF, 0xFF}
  // reads -1 when signed and 65535 when not.
  for (std::size_t i = 0; i < length; ++i) raw |= std::uint32_t{buffer[i]} << (8 * i);
  if (!spec.isSigned) return std::int64_t{raw};
  if (spec.byteCount == 1) return std::int64_t{static_cast<std::int8_t>(raw)};
  if (spec.byteCount == 2) return std::int64_t{static_cast<std::int16_t>(raw)};
  return std::int64_t{static_cast<std::int32_t>(raw)};
}

std::optional<UVCController::PanTilt> UVCController::readPanTilt(std::uint8_t request) {
  std::array<std::uint8_t, 8> buffer{};
  if (!usb::succeeded(send(request, cameraTerminalID_, kPanTiltAbsolute, buffer))) return std::nullopt;
  return PanTilt{readInt32LE(buffer.data()), readInt32LE(buffer.data() + 4)};
}

std::optional<UVCController::PanTilt> UVCController::currentPanTilt() { return readPanTilt(usb::uvc::kGetCur); }

bool UVCController::setPanTilt(std::int64_t pan, std::int64_t tilt) {
  std::array<std::uint8_t, 8> buffer{};
  writeLE(buffer.data(), 4, pan);
  writeLE(buffer.data() + 4, 4, tilt);
  return usb::succeeded(send(usb::uvc::kSetCur, cameraTerminalID_, kPanTiltAbsolute, buffer));
}

std::optional<UVCController::PanTiltRanges> UVCController::panTiltRanges() {
  auto min = readPanTilt(usb::uvc::kGetMin);
  auto max = readPanTilt(usb::uvc::kGetMax);
  // Both axes need a strictly increasing range, or there is no range at all.
  if (!min || !max || min->pan >= max->pan || min->tilt >= max->tilt) return std::nullopt;
  // A missing default falls back to the minimum, and a missing resolution to 1 on both axes.
  const PanTilt def = readPanTilt(usb::uvc::kGetDef).value_or(*min);
  const PanTilt res = readPanTilt(usb::uvc::kGetRes).value_or(PanTilt{1, 1});
  // Steps below 2, including 0 and negatives, become 1, so a slider always moves by at least 1.
  auto step = [](std::int64_t s) { return s < 2 ? std::int64_t{1} : s; };
  return PanTiltRanges{{min->pan, max->pan, def.pan, step(res.pan)},
                       {min->tilt, max->tilt, def.tilt, step(res.tilt)}};
}

}  // namespace orvella
