/*
 * Simulates a UVC camera on a simulated USB bus. The constructor turns its Config into registry
 * properties and configuration descriptor bytes for SimulatedUsbDevice, and answer() serves class
 * control requests against the Control list in config_. The request's entity ID and selector pick
 * a Control through find(), and each Control holds min, max, res, def and cur per field. SET_CUR
 * goes through write(), which refuses values while isAutomatic() finds the governing switch or
 * mode on. current() and setCurrent() read and change values from the test's side under mutex_.
 */
#include "platform/usb/SimulatedUvcCamera.h"

#include <algorithm>

#include "platform/usb/UsbLocation.h"
#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella::usb {
namespace {

// Camera terminal and processing unit control selectors of UVC 1.1 used here.
constexpr std::uint8_t kAutoExposureMode = 0x02;
constexpr std::uint8_t kExposureTimeAbsolute = 0x04;
constexpr std::uint8_t kFocusAbsolute = 0x06;
constexpr std::uint8_t kFocusAuto = 0x08;
constexpr std::uint8_t kZoomAbsolute = 0x0B;
constexpr std::uint8_t kPanTiltAbsolute = 0x0D;
constexpr std::uint8_t kWhiteBalanceTemperature = 0x0A;
// Shares 0x0B with kZoomAbsolute; every lookup here compares the entity as well as the selector,
// so the two never collide.
constexpr std::uint8_t kWhiteBalanceTemperatureAuto = 0x0B;

// bmControls bit of each selector (index = selector; -1: no bit).
constexpr int kCameraTerminalBits[] = {-1, 0, 1, 2, 3, 4, 5, 6, 17, 7, 8, 9, 10, 11, 12, 13, 14, 18};
// Indexed by selector, so selector 0, a selector beyond the table, or an entry of -1 gets no bit;
// for example kFocusAuto (8) in the camera table maps to bit 17.
constexpr int kProcessingUnitBits[] = {-1, 8, 0, 1, 9, 10, 2, 3, 4, 5, 6, 12, 7, 13, 14, 15, 11};

template <std::size_t N>
int bitOf(const int (&table)[N], std::uint8_t selector) {
  return selector < N ? table[selector] : -1;
}

// ORs together the bmControls bit of each control of the given entity; a control whose selector
// has no bit is left out of the mask but still answers requests.
std::uint32_t controlBits(const std::vector<SimulatedUvcCamera::Control>& controls, UvcEntity entity) {
  std::uint32_t bits = 0;
  for (const auto& c : controls) {
    if (c.entity != entity) continue;
    int bit = entity == UvcEntity::cameraTerminal ? bitOf(kCameraTerminalBits, c.selector)
                                                  : bitOf(kProcessingUnitBits, c.selector);
    if (bit >= 0) bits |= 1u << bit;
  }
  return bits;
}

std::vector<std::uint8_t> describe(const SimulatedUvcCamera::Config& c) {
  const std::uint8_t vc = c.videoControlInterface;
  const std::uint8_t vs = static_cast<std::uint8_t>(vc + 1);
  // One past the larger entity ID so the output terminal can't reuse a camera terminal or
  // processing unit ID: the defaults 1 and 2 give 3.
  const std::uint8_t outputID = static_cast<std::uint8_t>(std::max(c.cameraTerminalID, c.processingUnitID) + 1);
  UvcDescriptorBuilder b(2);
  b.interfaceAssociation(vc, 2, UvcDescriptorBuilder::kVideoClass, 0x03)
      .interface(vc, 0, UvcDescriptorBuilder::kVideoClass, UvcDescriptorBuilder::kVideoControlSubclass, 0, 1)
      .videoControlHeader({vs});
  // An ID of 0 leaves that entity out of the descriptors, and answer() never maps entity ID 0, so
  // its controls can't be reached either.
  if (c.cameraTerminalID != 0) b.cameraTerminal(c.cameraTerminalID, controlBits(c.controls, UvcEntity::cameraTerminal));
  if (c.processingUnitID != 0) {
    // The processing unit's source is the camera terminal; its mask is cut to 16 bits, which holds
    // because the processing unit table's bits stop at 15.
    b.processingUnit(c.processingUnitID, c.cameraTerminalID,
                     static_cast<std::uint16_t>(controlBits(c.controls, UvcEntity::processingUnit)));
  }
  // The output terminal reads from the processing unit when there is one, else straight from the
  // camera terminal; the streaming input header below names it by outputID.
  b.outputTerminal(outputID, UvcDescriptorBuilder::kStreamingTerminal,
                   c.processingUnitID != 0 ? c.processingUnitID : c.cameraTerminalID)
      .endpoint(0x83, 0x03, 16, 8)
      .videoControlInterruptEndpoint(16)
      .interface(vs, 0, UvcDescriptorBuilder::kVideoClass, UvcDescriptorBuilder::kVideoStreamingSubclass, 0, 0)
      .streamingInputHeader(1, 0x81, outputID)
      .uncompressedFormat(1, 2)
      .uncompressedFrame(1, 640, 480)
      .uncompressedFrame(2, 1280, 720)
      .interface(vs, 1, UvcDescriptorBuilder::kVideoClass, UvcDescriptorBuilder::kVideoStreamingSubclass, 0, 1)
      .endpoint(0x81, 0x05, 0x1400, 1);
  return b.bytes();
}

SimulatedUsbDevice::Properties registryOf(const SimulatedUvcCamera::Config& c) {
  return {{"idVendor", std::int64_t{c.vendorID}},
          {"idProduct", std::int64_t{c.productID}},
          {"locationID", std::int64_t{c.locationID}},
          {c.nameKey, c.name}};
}

// Reads `bytes` little-endian bytes and, for a signed field whose top bit is set, fills the higher
// bits with ones: 0xFE 0xFF as 2 signed bytes gives 0xFFFE, then -2.
std::int64_t decodeField(const std::uint8_t* p, int bytes, bool isSigned) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  if (isSigned && bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~std::uint64_t{0} << (8 * bytes);
  return static_cast<std::int64_t>(v);
}

void encodeField(std::uint8_t* p, int bytes, std::int64_t value) {
  // Writes the low `bytes` bytes of the two's-complement value, low byte first, so -2 in 2 bytes
  // is 0xFE 0xFF and any higher bits are dropped.
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

// True only for a positive power of two: 8 passes, while 9 fails because 9 & 8 is nonzero, and 0
// and negatives fail.
bool isSingleBit(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

SimulatedUvcCamera::Control SimulatedUvcCamera::Control::range(UvcEntity entity, std::uint8_t selector, int bytes,
                                                               bool isSigned, std::int64_t min, std::int64_t max,
                                                               std::int64_t res, std::int64_t def) {
  Control c;
  c.entity = entity;
  c.selector = selector;
  c.fieldBytes = bytes;
  c.isSigned = isSigned;
  c.min = {min, 0};
  c.max = {max, 0};
  c.res = {res, 0};
  c.def = {def, 0};
  c.cur = c.def;
  return c;
}

SimulatedUvcCamera::Control SimulatedUvcCamera::Control::choice(UvcEntity entity, std::uint8_t selector,
                                                                std::int64_t max, std::int64_t def) {
  Control c = range(entity, selector, 1, false, 0, max, 1, def);
  // min, max and res are still set, so write() checks 0...max even though GET_MIN, GET_MAX and
  // GET_RES stall; with max 2, a SET_CUR of 3 stalls.
  c.answers = answersCur | answersDef | acceptsSet;
  return c;
}

SimulatedUvcCamera::Control SimulatedUvcCamera::Control::exposureModes(std::int64_t supported, std::int64_t def) {
  // min and max are 0 and res holds the bitmap of supported modes, which write() tests instead of
  // a range: with 0x09, writing 1 passes, while 2 and 9 stall.
  Control c = range(UvcEntity::cameraTerminal, kAutoExposureMode, 1, false, 0, 0, supported, def);
  c.kind = Kind::modeBitmap;
  c.answers = answersCur | answersRes | answersDef | acceptsSet;
  return c;
}

// def and cur stay zero on both axes and answers stays answersAll, so GET_DEF returns 0 for pan
// and tilt.
SimulatedUvcCamera::Control SimulatedUvcCamera::Control::panTilt(std::int64_t min, std::int64_t max, std::int64_t res) {
  Control c;
  c.entity = UvcEntity::cameraTerminal;
  c.selector = kPanTiltAbsolute;
  c.fieldBytes = 4;
  c.fieldCount = 2;
  c.isSigned = true;
  c.min = {min, min};
  c.max = {max, max};
  c.res = {res, res};
  return c;
}

std::vector<SimulatedUvcCamera::Control> SimulatedUvcCamera::standardControls() {
  using E = UvcEntity;
  std::vector<Control> controls{
      Control::range(E::processingUnit, 0x01, 2, false, 0, 1, 1, 0),       // backlight compensation
      Control::range(E::processingUnit, 0x02, 2, true, -64, 64, 1, 0),     // brightness
      Control::range(E::processingUnit, 0x03, 2, false, 0, 100, 1, 50),    // contrast
      Control::range(E::processingUnit, 0x04, 2, false, 0, 100, 1, 0),     // gain
      Control::choice(E::processingUnit, 0x05, 2, 1),                      // power line frequency
      Control::range(E::processingUnit, 0x07, 2, false, 0, 128, 1, 64),    // saturation
      Control::range(E::processingUnit, 0x08, 2, false, 0, 6, 1, 3),       // sharpness
      Control::range(E::processingUnit, 0x09, 2, false, 72, 500, 1, 100),  // gamma
      Control::range(E::processingUnit, kWhiteBalanceTemperature, 2, false, 2800, 6500, 10, 4600),
      Control::choice(E::processingUnit, kWhiteBalanceTemperatureAuto, 1, 1),
      Control::exposureModes(0x09, 8),  // manual and aperture priority
      Control::range(E::cameraTerminal, kExposureTimeAbsolute, 4, false, 3, 2047, 1, 250),
      Control::range(E::cameraTerminal, kFocusAbsolute, 2, false, 0, 250, 5, 0),
      Control::choice(E::cameraTerminal, kFocusAuto, 1, 1),
      Control::range(E::cameraTerminal, kZoomAbsolute, 2, false, 100, 500, 1, 100),
      Control::panTilt(-36000, 36000, 3600),
  };
  // The factories take no governing control, so the three manual controls are linked here to their
  // automatic switch or mode, each in its own entity, since isAutomatic() searches only that
  // entity.
  for (auto& c : controls) {
    if (c.entity == E::processingUnit && c.selector == kWhiteBalanceTemperature) c.manualUnlessAuto = kWhiteBalanceTemperatureAuto;
    if (c.entity == E::cameraTerminal && c.selector == kExposureTimeAbsolute) c.manualUnlessAuto = kAutoExposureMode;
    if (c.entity == E::cameraTerminal && c.selector == kFocusAbsolute) c.manualUnlessAuto = kFocusAuto;
  }
  return controls;
}

// registryOf and describe read config in the base-class initializer, which runs before config_ is
// initialized, so they see it before it is moved from.
SimulatedUvcCamera::SimulatedUvcCamera(Config config)
    : SimulatedUsbDevice(registryOf(config), describe(config)), config_(std::move(config)) {}

std::string SimulatedUvcCamera::captureUniqueID() const {
  return usbCaptureUniqueID(config_.locationID, config_.vendorID, config_.productID);
}

// Returns nullopt for an unknown control or for a field at or past fieldCount, such as field 1 of
// brightness.
std::optional<std::int64_t> SimulatedUvcCamera::current(UvcEntity entity, std::uint8_t selector, int field) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : config_.controls) {
    if (c.entity == entity && c.selector == selector && field >= 0 && field < c.fieldCount) return c.cur[field];
  }
  return std::nullopt;
}

void SimulatedUvcCamera::setCurrent(UvcEntity entity, std::uint8_t selector, std::int64_t value, int field) {
  std::lock_guard lock(mutex_);
  Control* c = find(entity, selector);
  if (c && field >= 0 && field < c->fieldCount) c->cur[field] = value;
}

SimulatedUvcCamera::Control* SimulatedUvcCamera::find(UvcEntity entity, std::uint8_t selector) {
  for (auto& c : config_.controls) {
    if (c.entity == entity && c.selector == selector) return &c;
  }
  return nullptr;
}

// A control with no governing selector, or whose governing control is missing from the list,
// counts as manual. With the standard controls the exposure mode starts at 8, so exposure-time
// writes stall until SET_CUR selects mode 1, and focus writes stall until auto focus is set to 0.
bool SimulatedUvcCamera::isAutomatic(const Control& control) const {
  if (!control.manualUnlessAuto) return false;
  for (const auto& c : config_.controls) {
    if (c.entity != control.entity || c.selector != *control.manualUnlessAuto) continue;
    if (c.kind == Kind::modeBitmap) return c.cur[0] != 1 && c.cur[0] != 4;
    return c.cur[0] != 0;
  }
  return false;
}

UsbStatus SimulatedUvcCamera::answer(UsbDeviceRequest& request) {
  constexpr std::uint8_t kClassInterfaceIn = 0xA1;
  constexpr std::uint8_t kClassInterfaceOut = 0x21;
  const bool isSet = request.bRequest == uvc::kSetCur;
  // SET_CUR must arrive as a host-to-device class request to an interface, and every GET as the
  // same type device to host; a mismatch either way stalls.
  if (request.bmRequestType != (isSet ? kClassInterfaceOut : kClassInterfaceIn)) return UsbStatus::pipeStalled;
  // The low byte of wIndex names the interface, which must be the Video Control one, and the low
  // byte of wValue must be 0.
  if ((request.wIndex & 0xFF) != config_.videoControlInterface || (request.wValue & 0xFF) != 0) {
    return UsbStatus::pipeStalled;
  }
  const std::uint8_t entityID = static_cast<std::uint8_t>(request.wIndex >> 8);
  std::optional<UvcEntity> entity;
  if (entityID != 0 && entityID == config_.cameraTerminalID) entity = UvcEntity::cameraTerminal;
  if (entityID != 0 && entityID == config_.processingUnitID) entity = UvcEntity::processingUnit;
  if (!entity) return UsbStatus::pipeStalled;
  // The high byte of wValue is the selector; the data length must equal fieldBytes * fieldCount
  // exactly, for a GET as well as a SET.
  Control* control = find(*entity, static_cast<std::uint8_t>(request.wValue >> 8));
  if (!control || request.data.size() != static_cast<std::size_t>(control->length())) return UsbStatus::pipeStalled;

  if (isSet) {
    if (!(control->answers & acceptsSet)) return UsbStatus::pipeStalled;
    UsbStatus status = write(*control, request);
    // bytesTransferred is set only when the write succeeds and stays untouched on a stall.
    if (succeeded(status)) request.bytesTransferred = request.data.size();
    return status;
  }

  const Control::Fields* fields = nullptr;
  std::uint8_t needed = 0;
  // Any other request code stalls, and a known code still stalls when the control's answers mask
  // lacks its bit.
  switch (request.bRequest) {
    case uvc::kGetCur: fields = &control->cur, needed = answersCur; break;
    case uvc::kGetMin: fields = &control->min, needed = answersMin; break;
    case uvc::kGetMax: fields = &control->max, needed = answersMax; break;
    case uvc::kGetRes: fields = &control->res, needed = answersRes; break;
    case uvc::kGetDef: fields = &control->def, needed = answersDef; break;
    default: return UsbStatus::pipeStalled;
  }
  if (!(control->answers & needed)) return UsbStatus::pipeStalled;
  // Field f goes at offset f * fieldBytes, so pan-tilt's tilt follows the four bytes of its pan.
  for (int f = 0; f < control->fieldCount; ++f) {
    encodeField(request.data.data() + f * control->fieldBytes, control->fieldBytes, (*fields)[f]);
  }
  request.bytesTransferred = request.data.size();
  return UsbStatus::success;
}

UsbStatus SimulatedUvcCamera::write(Control& control, const UsbDeviceRequest& request) {
  // A governed control refuses every write while its governing control is automatic, even a value
  // in range.
  if (isAutomatic(control)) return UsbStatus::pipeStalled;
  // Fields are decoded into this copy and stored only after all of them pass, so a bad tilt leaves
  // pan unchanged as well; an unused field 1 stays zero.
  Control::Fields value{};
  for (int f = 0; f < control.fieldCount; ++f) {
    value[f] = decodeField(request.data.data() + f * control.fieldBytes, control.fieldBytes, control.isSigned);
    // A mode bitmap accepts exactly one set bit that is also among the supported modes in res; a
    // range control accepts min through max inclusive.
    bool valid = control.kind == Kind::modeBitmap ? isSingleBit(value[f]) && (value[f] & control.res[f]) != 0
                                                  : value[f] >= control.min[f] && value[f] <= control.max[f];
    if (!valid) return UsbStatus::pipeStalled;
  }
  control.cur = value;
  return UsbStatus::success;
}

}  // namespace orvella::usb
