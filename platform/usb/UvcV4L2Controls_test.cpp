/*
 * Drives uvcRequestThroughV4L2 against FakeUvcVideoNode instances built from recorded webcam
 * control lists, checking the bytes each class request answers and the V4L2 value each SET_CUR
 * leaves on the node. The get and set helpers build a class request to an interface and pass it
 * through the node's ioctl. Each test compares the outcome with a table of cases, and each case
 * carries a description that is printed on failure. Nodes are made fresh per test or per case, so
 * one case's writes cannot reach another, except where one test reuses a node to check a sequence
 * of requests.
 */
#include "platform/usb/UvcV4L2Controls.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/usb/FakeUvcVideoNode.h"
#include "platform/usb/RecordedWebcams.h"
#include "platform/usb/UvcRequestCode.h"

namespace orvella::usb {
namespace {

using Control = FakeUvcVideoNode::Control;
using Bytes = std::vector<std::uint8_t>;
constexpr UvcEntity kCT = UvcEntity::cameraTerminal;
constexpr UvcEntity kPU = UvcEntity::processingUnit;

// Only the recording's product name and controls go into the node. Each call gives a separate
// node, so state put on one, through setCurrent or writes, stays on that node.
std::shared_ptr<FakeUvcVideoNode> nodeOf(const RecordedWebcam& webcam) {
  FakeUvcVideoNode::Config c;
  c.card = webcam.usb.product;
  c.controls = webcam.controls;
  return std::make_shared<FakeUvcVideoNode>(c);
}

struct Answer {
  UsbStatus status;
  Bytes data;
};

// Sends a device-to-host class request (0xA1) of `length` bytes. The buffer is prefilled with 0xEE
// so that a byte the answer fails to write shows up in the comparison. On success bytesTransferred
// must equal the length asked for, and on failure it must be zero. A failed answer's data is
// reported empty, so those cases compare only the status.
Answer get(const std::shared_ptr<FakeUvcVideoNode>& node, UvcEntity entity, std::uint8_t selector,
           std::uint8_t code, std::size_t length) {
  Bytes data(length, 0xEE);
  UsbDeviceRequest r;
  r.bmRequestType = 0xA1;
  r.bRequest = code;
  r.data = data;
  const UsbStatus status = uvcRequestThroughV4L2(node->ioctl(), entity, selector, r);
  EXPECT_EQ(r.bytesTransferred, succeeded(status) ? length : 0);
  return {status, succeeded(status) ? data : Bytes{}};
}

// The request type defaults to class-to-interface, host-to-device (0x21). A caller can pass
// another type to check that a SET_CUR sent in the wrong direction stalls.
UsbStatus set(const std::shared_ptr<FakeUvcVideoNode>& node, UvcEntity entity, std::uint8_t selector, Bytes data,
              std::uint8_t requestType = 0x21) {
  UsbDeviceRequest r;
  r.bmRequestType = requestType;
  r.bRequest = uvc::kSetCur;
  r.data = data;
  return uvcRequestThroughV4L2(node->ioctl(), entity, selector, r);
}

TEST(UvcV4L2Controls, GetRequestsAnswerInTheCamerasOwnForm) {
  const auto laptop = nodeOf(laptopCamera());
  const auto conference = nodeOf(conferenceCamera());
  // Set before the cases run, so the brightness GET_CUR reads -2 as the two's-complement
  // little-endian bytes 0xFE 0xFF. In the same way, the minimum 0xFFC0 read as signed 16-bit is
  // -64.
  laptop->setCurrent(V4L2_CID_BRIGHTNESS, -2);
  constexpr auto kStalled = UsbStatus::pipeStalled;
  constexpr auto kOK = UsbStatus::success;
  // Worked values in the table. The laptop's GET_RES 0x09 is manual (1) plus aperture priority
  // (8). The pan-tilt minimum 0xFFFF7360 is -36000 for each axis, and its step 0x0E10 is 3600.
  // GET_INFO 0x03 is get and set, and 0x07 adds the bit for disabled by an automatic mode. The
  // wrong-length and unknown-code cases stall like an absent control.
  struct Case {
    const char* what;
    std::shared_ptr<FakeUvcVideoNode> node;
    UvcEntity entity;
    std::uint8_t selector, code;
    std::size_t length;
    Answer expected;
  } cases[] = {
      {"brightness is signed 16-bit", laptop, kPU, 0x02, uvc::kGetCur, 2, {kOK, {0xFE, 0xFF}}},
      {"brightness minimum", laptop, kPU, 0x02, uvc::kGetMin, 2, {kOK, {0xC0, 0xFF}}},
      {"contrast maximum", laptop, kPU, 0x03, uvc::kGetMax, 2, {kOK, {100, 0}}},
      {"focus step", conference, kCT, 0x06, uvc::kGetRes, 2, {kOK, {5, 0}}},
      {"white balance default", laptop, kPU, 0x0A, uvc::kGetDef, 2, {kOK, {0xF8, 0x11}}},
      {"exposure time in four bytes", laptop, kCT, 0x04, uvc::kGetCur, 4, {kOK, {156, 0, 0, 0}}},
      {"exposure modes: the menu's entries as mode bits", laptop, kCT, 0x02, uvc::kGetRes, 1, {kOK, {0x09}}},
      {"all four exposure modes", conference, kCT, 0x02, uvc::kGetRes, 1, {kOK, {0x0F}}},
      {"exposure mode default: aperture priority", laptop, kCT, 0x02, uvc::kGetDef, 1, {kOK, {0x08}}},
      {"exposure mode current: full auto", conference, kCT, 0x02, uvc::kGetCur, 1, {kOK, {0x02}}},
      {"exposure mode has no minimum", laptop, kCT, 0x02, uvc::kGetMin, 1, {kStalled, {}}},
      {"anti-flicker: 50 Hz", laptop, kPU, 0x05, uvc::kGetCur, 1, {kOK, {1}}},
      {"anti-flicker has no range", laptop, kPU, 0x05, uvc::kGetMax, 1, {kStalled, {}}},
      {"auto white balance on", laptop, kPU, 0x0B, uvc::kGetCur, 1, {kOK, {1}}},
      {"auto focus default", conference, kCT, 0x08, uvc::kGetDef, 1, {kOK, {1}}},
      {"pan-tilt minimum: pan then tilt", conference, kCT, 0x0D, uvc::kGetMin, 8,
       {kOK, {0x60, 0x73, 0xFF, 0xFF, 0x60, 0x73, 0xFF, 0xFF}}},
      {"pan-tilt step", conference, kCT, 0x0D, uvc::kGetRes, 8, {kOK, {0x10, 0x0E, 0, 0, 0x10, 0x0E, 0, 0}}},
      {"pan-tilt length", conference, kCT, 0x0D, uvc::kGetLen, 2, {kOK, {8, 0}}},
      {"brightness: get and set", laptop, kPU, 0x02, uvc::kGetInfo, 1, {kOK, {0x03}}},
      {"exposure time: disabled while automatic", laptop, kCT, 0x04, uvc::kGetInfo, 1, {kOK, {0x07}}},
      {"gain: the laptop camera has none", laptop, kPU, 0x04, uvc::kGetCur, 2, {kStalled, {}}},
      {"gamma: the conference camera has none", conference, kPU, 0x09, uvc::kGetMax, 2, {kStalled, {}}},
      {"pan-tilt: the laptop camera has none", laptop, kCT, 0x0D, uvc::kGetCur, 8, {kStalled, {}}},
      {"hue: not a control driven here", laptop, kPU, 0x06, uvc::kGetCur, 2, {kStalled, {}}},
      {"a wrong length", laptop, kPU, 0x02, uvc::kGetCur, 1, {kStalled, {}}},
      {"an unknown request", laptop, kPU, 0x02, 0x88, 2, {kStalled, {}}},
  };
  // Every case goes through the same helper, so each stalled answer is also checked to report no
  // bytes transferred.
  for (const auto& c : cases) {
    const Answer a = get(c.node, c.entity, c.selector, c.code, c.length);
    EXPECT_EQ(a.status, c.expected.status) << c.what;
    EXPECT_EQ(a.data, c.expected.data) << c.what;
  }
}

TEST(UvcV4L2Controls, SetCurWritesTheV4L2ValueOrStallsWhereTheCameraWould) {
  // Each case starts from a fresh node and checks both the status and the node's value afterwards.
  // A refused write must therefore leave the earlier value: contrast stays at 50, and the exposure
  // mode stays at aperture priority. Exposure time 0xFFFFFFFF does not fit V4L2's signed 32-bit
  // value and stalls.
  struct Case {
    const char* what;
    UvcEntity entity;
    std::uint8_t selector;
    Bytes data;
    UsbStatus expected;
    std::uint32_t control;
    std::int32_t after;  // the node's value afterwards
  } cases[] = {
      {"brightness -3", kPU, 0x02, {0xFD, 0xFF}, UsbStatus::success, V4L2_CID_BRIGHTNESS, -3},
      {"contrast above its range is refused, not clamped", kPU, 0x03, {101, 0}, UsbStatus::pipeStalled,
       V4L2_CID_CONTRAST, 50},
      {"manual exposure mode", kCT, 0x02, {0x01}, UsbStatus::success, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
      {"aperture priority", kCT, 0x02, {0x08}, UsbStatus::success, V4L2_CID_EXPOSURE_AUTO,
       V4L2_EXPOSURE_APERTURE_PRIORITY},
      {"full auto is not one of its modes", kCT, 0x02, {0x02}, UsbStatus::pipeStalled, V4L2_CID_EXPOSURE_AUTO,
       V4L2_EXPOSURE_APERTURE_PRIORITY},
      {"two mode bits at once", kCT, 0x02, {0x09}, UsbStatus::pipeStalled, V4L2_CID_EXPOSURE_AUTO,
       V4L2_EXPOSURE_APERTURE_PRIORITY},
      {"exposure time while automatic", kCT, 0x04, {100, 0, 0, 0}, UsbStatus::pipeStalled,
       V4L2_CID_EXPOSURE_ABSOLUTE, 156},
      {"exposure time beyond 31 bits", kCT, 0x04, {0xFF, 0xFF, 0xFF, 0xFF}, UsbStatus::pipeStalled,
       V4L2_CID_EXPOSURE_ABSOLUTE, 156},
      {"anti-flicker 60 Hz", kPU, 0x05, {2}, UsbStatus::success, V4L2_CID_POWER_LINE_FREQUENCY, 2},
      {"anti-flicker auto is not on its menu", kPU, 0x05, {3}, UsbStatus::pipeStalled,
       V4L2_CID_POWER_LINE_FREQUENCY, 1},
      {"auto focus off", kCT, 0x08, {0}, UsbStatus::success, V4L2_CID_FOCUS_AUTO, 0},
      {"backlight compensation of a wrong length", kPU, 0x01, {2}, UsbStatus::pipeStalled,
       V4L2_CID_BACKLIGHT_COMPENSATION, 1},
  };
  for (const auto& c : cases) {
    // Camera terminal selector 0x08 (auto focus) runs on the conference node; every other case
    // runs on the laptop node.
    const auto node = nodeOf(c.entity == kCT && c.selector == 0x08 ? conferenceCamera() : laptopCamera());
    EXPECT_EQ(set(node, c.entity, c.selector, c.data), c.expected) << c.what;
    EXPECT_EQ(node->current(c.control), c.after) << c.what;
  }

  // A SET_CUR whose request type carries the device-to-host bit stalls before any control is
  // touched, so the node records no writes at all.
  const auto node = nodeOf(laptopCamera());
  EXPECT_EQ(set(node, kPU, 0x02, {1, 0}, 0xA1), UsbStatus::pipeStalled) << "SET_CUR sent as a device-to-host request";
  EXPECT_TRUE(node->writes().empty());
}

TEST(UvcV4L2Controls, PanAndTiltMoveTogetherInOneCallAndReadBackAsOneControl) {
  // Pan 7200 is 0x1C20 and tilt -3600 is 0xFFFFF1F0, both little-endian. The node must receive
  // them as one extended call holding both controls, and GET_CUR must rebuild the same eight
  // bytes.
  const auto node = nodeOf(conferenceCamera());
  // pan 7200, tilt -3600
  ASSERT_EQ(set(node, kCT, 0x0D, {0x20, 0x1C, 0, 0, 0xF0, 0xF1, 0xFF, 0xFF}), UsbStatus::success);
  using Write = std::vector<std::pair<std::uint32_t, std::int32_t>>;
  ASSERT_EQ(node->writes().size(), 1u);
  EXPECT_EQ(node->writes().front(), (Write{{V4L2_CID_PAN_ABSOLUTE, 7200}, {V4L2_CID_TILT_ABSOLUTE, -3600}}));
  EXPECT_EQ(get(node, kCT, 0x0D, uvc::kGetCur, 8).data, (Bytes{0x20, 0x1C, 0, 0, 0xF0, 0xF1, 0xFF, 0xFF}));
  // One axis out of range refuses both.
  EXPECT_EQ(set(node, kCT, 0x0D, {0, 0, 0, 0, 0x40, 0x9C, 0, 0}), UsbStatus::pipeStalled);  // tilt 40000
  // Tilt 40000 (0x9C40) is outside its range, so the whole request stalls. Pan keeps 7200, and the
  // write count stays at one, so nothing was sent to the node.
  EXPECT_EQ(node->current(V4L2_CID_PAN_ABSOLUTE), 7200);
  EXPECT_EQ(node->writes().size(), 1u);

  // A camera with pan but no tilt has no pan-tilt control.
  FakeUvcVideoNode::Config panOnly;
  // Only pan is listed, so the combined control counts as absent, and even GET_CUR stalls.
  panOnly.controls = {Control::integer(V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 3600, 0)};
  const auto lopsided = std::make_shared<FakeUvcVideoNode>(panOnly);
  EXPECT_EQ(get(lopsided, kCT, 0x0D, uvc::kGetCur, 8).status, UsbStatus::pipeStalled);
}

TEST(UvcV4L2Controls, ADisabledControlIsAbsentAndAllFourModesIncludeFullAuto) {
  // A gain flagged V4L2_CTRL_FLAG_DISABLED must stall like a control never listed. A menu offering
  // all four entries answers GET_RES 0x0F and its auto current value as bit 0x02, and SET_CUR 0x04
  // selects shutter priority.
  FakeUvcVideoNode::Config c;
  Control gain = Control::integer(V4L2_CID_GAIN, 0, 100, 1, 0);
  gain.flags = V4L2_CTRL_FLAG_DISABLED;
  c.controls = {gain, Control::menuOf(V4L2_CID_EXPOSURE_AUTO, {0, 1, 2, 3}, V4L2_EXPOSURE_AUTO)};
  const auto node = std::make_shared<FakeUvcVideoNode>(c);
  EXPECT_EQ(get(node, kPU, 0x04, uvc::kGetCur, 2).status, UsbStatus::pipeStalled);
  EXPECT_EQ(get(node, kCT, 0x02, uvc::kGetRes, 1).data, Bytes{0x0F});
  EXPECT_EQ(get(node, kCT, 0x02, uvc::kGetCur, 1).data, Bytes{0x02});
  EXPECT_EQ(set(node, kCT, 0x02, {0x04}), UsbStatus::success);
  EXPECT_EQ(node->current(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_SHUTTER_PRIORITY);
}

// Each errno is tried on four calls: QUERYCTRL and G_CTRL for a brightness read, S_EXT_CTRLS for a
// pan-tilt write, and QUERYMENU for the exposure-mode bitmap.
TEST(UvcV4L2Controls, AFailingCallGivesTheStatusOfItsError) {
  struct Case {
    int error;
    UsbStatus expected;
  } cases[] = {
      {EIO, UsbStatus::error},          {ENODEV, UsbStatus::noDevice},     {ETIMEDOUT, UsbStatus::timeout},
      {EINVAL, UsbStatus::pipeStalled}, {EACCES, UsbStatus::pipeStalled}, {ENOTTY, UsbStatus::unsupported},
      {EPERM, UsbStatus::notPermitted},
  };
  for (const auto& c : cases) {
    for (unsigned long call : {VIDIOC_QUERYCTRL, VIDIOC_G_CTRL}) {
      // A fresh node for each ioctl, so the failure set on one call cannot affect the run of the
      // other.
      const auto node = nodeOf(laptopCamera());
      node->failCalls(call, c.error);
      EXPECT_EQ(get(node, kPU, 0x02, uvc::kGetCur, 2).status, c.expected) << c.error << " on " << call;
    }
    // The conference node is used because it has both pan-tilt and the exposure-mode menu. Both
    // failures below are set on this same node.
    const auto node = nodeOf(conferenceCamera());
    node->failCalls(VIDIOC_S_EXT_CTRLS, c.error);
    EXPECT_EQ(set(node, kCT, 0x0D, Bytes(8, 0)), c.expected) << c.error;
    node->failCalls(VIDIOC_QUERYMENU, c.error);
    // A menu entry the driver refuses is a mode the camera lacks; any other failure is the answer.
    EXPECT_EQ(get(node, kCT, 0x02, uvc::kGetRes, 1).status,
              c.expected == UsbStatus::pipeStalled ? UsbStatus::success : c.expected)
        << c.error;
  }
}

}  // namespace
}  // namespace orvella::usb
