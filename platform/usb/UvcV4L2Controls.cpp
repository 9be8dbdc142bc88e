/*
 * Answers USB Video Class control requests for the camera terminal and processing unit by carrying
 * them out as V4L2 control ioctls on a node. uvcRequestThroughV4L2 finds the table row for the
 * entity and selector and queries the matching V4L2 controls, pan and tilt both for the pan-tilt
 * selector. It then answers from those queries or reads or writes the current value. Values travel
 * little-endian in the request's data, one field per axis. Requests the table or the queries rule
 * out, and errno values meaning the driver refused, come back as pipeStalled, as a device's STALL
 * would.
 */
#include "platform/usb/UvcV4L2Controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/usb/UvcRequestCode.h"

namespace orvella::usb {
namespace {

enum class Form {
  value,          // one V4L2 control holding the camera's value
  exposureModes,  // uvcvideo's auto-exposure menu
  panTilt,        // pan and tilt, one field each
};

// The requests a control answers besides GET_INFO and GET_LEN.
enum Answers : std::uint8_t { cur = 1, min = 2, max = 4, res = 8, def = 16, set = 32 };
// kRange suits numeric controls; kChoice suits on-off and menu controls, which have no minimum,
// maximum or resolution; kModes answers GET_RES with a bitmap of supported modes but has no
// minimum or maximum.
constexpr std::uint8_t kRange = cur | min | max | res | def | set;
constexpr std::uint8_t kChoice = cur | def | set;
constexpr std::uint8_t kModes = cur | res | def | set;

// One table row: `length` is the whole request's data size, so pan-tilt's 8 bytes hold two 4-byte
// fields; isSigned turns on sign extension when a written value is decoded.
struct Mapping {
  UvcEntity entity;
  std::uint8_t selector;
  std::uint8_t length;  // the request's data length
  bool isSigned;
  Form form;
  std::uint32_t control;  // pan's for pan-tilt
  std::uint8_t answers;
};

constexpr UvcEntity kCT = UvcEntity::cameraTerminal;
constexpr UvcEntity kPU = UvcEntity::processingUnit;

// uvcvideo's mapping of the controls the program drives.
constexpr Mapping kMappings[] = {
    {kPU, 0x01, 2, false, Form::value, V4L2_CID_BACKLIGHT_COMPENSATION, kRange},
    {kPU, 0x02, 2, true, Form::value, V4L2_CID_BRIGHTNESS, kRange},
    {kPU, 0x03, 2, false, Form::value, V4L2_CID_CONTRAST, kRange},
    {kPU, 0x04, 2, false, Form::value, V4L2_CID_GAIN, kRange},
    {kPU, 0x05, 1, false, Form::value, V4L2_CID_POWER_LINE_FREQUENCY, kChoice},
    {kPU, 0x07, 2, false, Form::value, V4L2_CID_SATURATION, kRange},
    {kPU, 0x08, 2, false, Form::value, V4L2_CID_SHARPNESS, kRange},
    {kPU, 0x09, 2, false, Form::value, V4L2_CID_GAMMA, kRange},
    {kPU, 0x0A, 2, false, Form::value, V4L2_CID_WHITE_BALANCE_TEMPERATURE, kRange},
    {kPU, 0x0B, 1, false, Form::value, V4L2_CID_AUTO_WHITE_BALANCE, kChoice},
    {kCT, 0x02, 1, false, Form::exposureModes, V4L2_CID_EXPOSURE_AUTO, kModes},
    {kCT, 0x04, 4, false, Form::value, V4L2_CID_EXPOSURE_ABSOLUTE, kRange},
    {kCT, 0x06, 2, false, Form::value, V4L2_CID_FOCUS_ABSOLUTE, kRange},
    {kCT, 0x08, 1, false, Form::value, V4L2_CID_FOCUS_AUTO, kChoice},
    {kCT, 0x0B, 2, false, Form::value, V4L2_CID_ZOOM_ABSOLUTE, kRange},
    {kCT, 0x0D, 8, true, Form::panTilt, V4L2_CID_PAN_ABSOLUTE, kRange},
};

// The camera's mode bit of each entry of uvcvideo's auto-exposure menu (V4L2_EXPOSURE_AUTO,
// _MANUAL, _SHUTTER_PRIORITY, _APERTURE_PRIORITY).
constexpr std::int64_t kExposureModeBits[] = {2, 1, 4, 8};
// Index i of kExposureModeBits is V4L2 menu index i: menu index 1 (manual) is mode bit 1 and index
// 0 (auto) is bit 2.
constexpr int kExposureModeCount = 4;

using Fields = std::array<std::int64_t, 2>;
using Queries = std::array<v4l2_queryctrl, 2>;

const Mapping* mappingOf(UvcEntity entity, std::uint8_t selector) {
  for (const auto& m : kMappings) {
    if (m.entity == entity && m.selector == selector) return &m;
  }
  return nullptr;
}

// Pan-tilt has two axes of 4 bytes; every other form has one field spanning the whole length.
int axesOf(const Mapping& m) { return m.form == Form::panTilt ? 2 : 1; }
int fieldBytesOf(const Mapping& m) { return m.form == Form::panTilt ? 4 : m.length; }

// Call right after the failed ioctl, before anything can change errno.
UsbStatus lastIoctlFailure() { return usbStatusOfIoctlError(errno); }

UsbStatus query(const V4L2Ioctl& node, std::uint32_t id, v4l2_queryctrl& q) {
  q = {};
  q.id = id;
  if (node(VIDIOC_QUERYCTRL, &q) != 0) return lastIoctlFailure();
  // A disabled control is treated as one the camera does not have.
  if (q.flags & V4L2_CTRL_FLAG_DISABLED) return UsbStatus::pipeStalled;
  return UsbStatus::success;
}

UsbStatus exposureModeBits(std::int64_t index, std::int64_t& bits) {
  // A menu index outside the four known entries has no mode bit and gives error.
  if (index < 0 || index >= kExposureModeCount) return UsbStatus::error;
  bits = kExposureModeBits[index];
  return UsbStatus::success;
}

// The modes whose menu entries the node answers.
UsbStatus supportedExposureModes(const V4L2Ioctl& node, const v4l2_queryctrl& q, std::int64_t& bitmap) {
  bitmap = 0;
  // Probes only menu indices inside both the queried range and the four known entries. A
  // stall-class failure marks that mode unsupported and moves on; any other failure ends the scan
  // and is returned. Example: range 0 to 3 with only entries 1 and 3 answering gives bitmap 1 | 8
  // = 9.
  for (int i = std::max(q.minimum, 0); i <= std::min(q.maximum, kExposureModeCount - 1); ++i) {
    v4l2_querymenu entry{};
    entry.id = q.id;
    entry.index = static_cast<std::uint32_t>(i);
    if (node(VIDIOC_QUERYMENU, &entry) == 0) {
      bitmap |= kExposureModeBits[i];
      continue;
    }
    if (const UsbStatus why = lastIoctlFailure(); why != UsbStatus::pipeStalled) return why;
  }
  return UsbStatus::success;
}

UsbStatus readCurrent(const V4L2Ioctl& node, const Mapping& m, Fields& fields) {
  // GET_CUR for pan-tilt reads both axes with one call, filling fields[0] and fields[1].
  if (m.form == Form::panTilt) {
    std::array<v4l2_ext_control, 2> controls{};
    controls[0].id = V4L2_CID_PAN_ABSOLUTE;
    controls[1].id = V4L2_CID_TILT_ABSOLUTE;
    v4l2_ext_controls call{};
    call.which = V4L2_CTRL_WHICH_CUR_VAL;
    call.count = 2;
    call.controls = controls.data();
    if (node(VIDIOC_G_EXT_CTRLS, &call) != 0) return lastIoctlFailure();
    fields = {controls[0].value, controls[1].value};
    return UsbStatus::success;
  }
  v4l2_control control{m.control, 0};
  if (node(VIDIOC_G_CTRL, &control) != 0) return lastIoctlFailure();
  // The exposure control's value is a menu index, returned as its mode bit.
  if (m.form == Form::exposureModes) return exposureModeBits(control.value, fields[0]);
  fields[0] = control.value;
  return UsbStatus::success;
}

UsbStatus write(const V4L2Ioctl& node, const Mapping& m, const Queries& q, const UsbDeviceRequest& request) {
  const int bytes = fieldBytesOf(m);
  Fields values{};
  for (int a = 0; a < axesOf(m); ++a) {
    std::uint64_t raw = 0;
    // Assembles each axis little-endian from its own bytes; for pan-tilt, pan is data[0..3] and
    // tilt data[4..7].
    for (int i = 0; i < bytes; ++i) raw |= std::uint64_t{request.data[static_cast<std::size_t>(a * bytes + i)]} << (8 * i);
    // Sign extension: for a signed 4-byte field, bytes FF FF FF FF set the top bit, all upper bits
    // are filled and the value is -1; for 2-byte brightness, C0 FF becomes -64.
    if (m.isSigned && (raw >> (8 * bytes - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * bytes);
    values[a] = static_cast<std::int64_t>(raw);
  }
  if (m.form == Form::exposureModes) {
    // One mode bit, written as its menu entry.
    const auto* bit = std::find(std::begin(kExposureModeBits), std::end(kExposureModeBits), values[0]);
    // No bit, or several bits at once, matches no entry and stalls.
    if (bit == std::end(kExposureModeBits)) return UsbStatus::pipeStalled;
    // E.g. bit 4 is found at index 2, the shutter-priority menu entry.
    values[0] = bit - std::begin(kExposureModeBits);
  }
  for (int a = 0; a < axesOf(m); ++a) {
    // The camera refuses what uvcvideo would clamp.
    if (values[a] < q[a].minimum || values[a] > q[a].maximum) return UsbStatus::pipeStalled;
    // A read-only axis refuses the write even where the table allows SET_CUR; for exposure the
    // range checked above is the menu index range.
    if (q[a].flags & V4L2_CTRL_FLAG_READ_ONLY) return UsbStatus::pipeStalled;
  }
  if (m.form == Form::panTilt) {
    std::array<v4l2_ext_control, 2> controls{};
    controls[0].id = V4L2_CID_PAN_ABSOLUTE;
    controls[0].value = static_cast<std::int32_t>(values[0]);
    controls[1].id = V4L2_CID_TILT_ABSOLUTE;
    controls[1].value = static_cast<std::int32_t>(values[1]);
    v4l2_ext_controls call{};
    call.which = V4L2_CTRL_WHICH_CUR_VAL;
    call.count = 2;
    call.controls = controls.data();
    if (node(VIDIOC_S_EXT_CTRLS, &call) != 0) return lastIoctlFailure();
    return UsbStatus::success;
  }
  // Values reach V4L2 as 32-bit integers.
  v4l2_control control{m.control, static_cast<std::int32_t>(values[0])};
  if (node(VIDIOC_S_CTRL, &control) != 0) return lastIoctlFailure();
  return UsbStatus::success;
}

// Flags of both axes are combined, so one read-only axis clears SET for pan-tilt as a whole.
std::uint8_t infoOf(const Mapping& m, const Queries& q) {
  std::uint32_t flags = 0;
  for (int a = 0; a < axesOf(m); ++a) flags |= q[a].flags;
  std::uint8_t info = 0;
  if (!(flags & V4L2_CTRL_FLAG_WRITE_ONLY)) info |= 0x01;                         // GET supported
  if (!(flags & V4L2_CTRL_FLAG_READ_ONLY) && (m.answers & Answers::set)) info |= 0x02;  // SET supported
  if (flags & V4L2_CTRL_FLAG_INACTIVE) info |= 0x04;  // disabled by an automatic mode
  if (flags & V4L2_CTRL_FLAG_VOLATILE) info |= 0x08;  // the camera changes it itself
  return info;
}

// Writes the low `bytes` bytes of `value` little-endian at `offset`: -64 in 2 bytes is C0 FF.
void put(UsbDeviceRequest& request, int offset, int bytes, std::int64_t value) {
  for (int i = 0; i < bytes; ++i) {
    request.data[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
}

}  // namespace

UsbStatus uvcRequestThroughV4L2(const V4L2Ioctl& node, UvcEntity entity, std::uint8_t selector,
                                UsbDeviceRequest& request) {
  // Cleared first so every failure reports no bytes transferred.
  request.bytesTransferred = 0;
  const Mapping* m = mappingOf(entity, selector);
  // An unknown entity or selector stalls, as does a direction mismatch: SET_CUR must go host to
  // device and every other request device to host.
  if (!m || request.isDeviceToHost() == (request.bRequest == uvc::kSetCur)) return UsbStatus::pipeStalled;
  Queries q{};
  // Queries run before any request is served, so a missing or disabled control fails even
  // GET_INFO; for one-axis controls q[1] stays zeroed.
  for (int a = 0; a < axesOf(*m); ++a) {
    if (const UsbStatus s = query(node, a == 0 ? m->control : V4L2_CID_TILT_ABSOLUTE, q[a]); !succeeded(s)) return s;
  }

  if (request.bRequest == uvc::kGetInfo || request.bRequest == uvc::kGetLen) {
    const int size = request.bRequest == uvc::kGetInfo ? 1 : 2;
    // The data size must be exactly 1 for GET_INFO and 2 for GET_LEN; GET_LEN answers the table's
    // length, 8 for pan-tilt.
    if (request.data.size() != static_cast<std::size_t>(size)) return UsbStatus::pipeStalled;
    put(request, 0, size, request.bRequest == uvc::kGetInfo ? infoOf(*m, q) : m->length);
    request.bytesTransferred = request.data.size();
    return UsbStatus::success;
  }
  // Every other request needs exactly the control's length, so a short or long buffer stalls
  // before the node is touched.
  if (request.data.size() != m->length) return UsbStatus::pipeStalled;

  auto answers = [&](std::uint8_t a) { return (m->answers & a) != 0; };
  Fields fields{};
  UsbStatus status = UsbStatus::success;
  switch (request.bRequest) {
    case uvc::kSetCur:
      if (!answers(Answers::set)) return UsbStatus::pipeStalled;
      status = write(node, *m, q, request);
      // SET_CUR returns here; bytesTransferred counts the data only when the write succeeded.
      if (succeeded(status)) request.bytesTransferred = request.data.size();
      return status;
    case uvc::kGetCur:
      if (!answers(Answers::cur)) return UsbStatus::pipeStalled;
      status = readCurrent(node, *m, fields);
      break;
    case uvc::kGetMin:
      if (!answers(Answers::min)) return UsbStatus::pipeStalled;
      fields = {q[0].minimum, q[1].minimum};
      break;
    case uvc::kGetMax:
      if (!answers(Answers::max)) return UsbStatus::pipeStalled;
      fields = {q[0].maximum, q[1].maximum};
      break;
    case uvc::kGetRes:
      if (!answers(Answers::res)) return UsbStatus::pipeStalled;
      // For exposure modes GET_RES is the bitmap of modes the node offers, not a step.
      if (m->form == Form::exposureModes) {
        status = supportedExposureModes(node, q[0], fields[0]);
      } else {
        fields = {q[0].step, q[1].step};
      }
      break;
    case uvc::kGetDef:
      if (!answers(Answers::def)) return UsbStatus::pipeStalled;
      if (m->form == Form::exposureModes) {
        // The default is a menu index, turned into its mode bit.
        status = exposureModeBits(q[0].default_value, fields[0]);
      } else {
        fields = {q[0].default_value, q[1].default_value};
      }
      break;
    default:
      return UsbStatus::pipeStalled;
  }
  if (!succeeded(status)) return status;
  // Each axis is packed at its own offset: for pan-tilt, pan at 0 and tilt at 4, 4 bytes each.
  for (int a = 0; a < axesOf(*m); ++a) put(request, a * fieldBytesOf(*m), fieldBytesOf(*m), fields[a]);
  request.bytesTransferred = request.data.size();
  return UsbStatus::success;
}

// Maps errno from a control ioctl: values meaning the driver or camera refused the request become
// pipeStalled, the device being gone becomes noDevice, and unlisted values become error.
UsbStatus usbStatusOfIoctlError(int error) {
  switch (error) {
    case EINVAL:   // no such control, or a value it does not take
    case ERANGE:   // out of range
    case EACCES:   // read-only, or in the wrong state (a manual value while automatic)
    case EBUSY:    // not ready
    case EPIPE:    // stalled
    case EILSEQ:   // the camera does not know the control
    case EREMOTE:  // power
    case EBADRQC:  // the camera does not know the request
    case ENOENT:   // no such unit
      return UsbStatus::pipeStalled;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
      return UsbStatus::noDevice;
    case ENOTTY:
    case EOPNOTSUPP:
      return UsbStatus::unsupported;
    case ETIMEDOUT:
      return UsbStatus::timeout;
    case EPERM:
      return UsbStatus::notPermitted;
    default:
      return UsbStatus::error;
  }
}

// Maps errno from opening a node: EBUSY means another client holds it, and permission failures
// become notPermitted.
UsbStatus usbStatusOfOpenError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return UsbStatus::notPermitted;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return UsbStatus::noDevice;
    case EBUSY:
      return UsbStatus::exclusiveAccess;
    default:
      return UsbStatus::error;
  }
}

}  // namespace orvella::usb
