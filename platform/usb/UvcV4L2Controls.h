#pragma once
// The camera terminal's and processing unit's controls of a USB Video Class camera as the kernel's
// uvcvideo driver presents them on the camera's V4L2 node, and class requests for them answered
// through that node as the camera would answer them on the wire.
//
// Each control the program drives has its V4L2 control (pan-tilt absolute has two, pan and tilt).
// QUERYCTRL gives presence, range, step and default, G_CTRL and S_CTRL (the extended calls for
// pan-tilt, so both axes move in one request) the current value. Where uvcvideo's form differs
// from the request's raw bytes, the answer converts:
//  - the auto-exposure mode is a V4L2 menu of four entries (auto, manual, shutter priority,
//    aperture priority) where the camera has one bit per mode (2, 1, 4, 8); the supported modes
//    (GET_RES, a bitmap) are the menu entries QUERYMENU answers;
//  - pan-tilt absolute is one 8-byte control, pan then tilt as signed 32-bit arc-seconds, where
//    V4L2 has two controls in the same unit;
//  - the anti-flicker setting is a menu whose entries are the camera's values (0 off, 1 50 Hz,
//    2 60 Hz, 3 auto);
//  - values travel in the control's own size: brightness is signed, the others unsigned.
// A control the node does not list (or lists as disabled) stalls every request, as on a camera
// without it. A value outside the control's range stalls too, where uvcvideo would clamp it: the
// caller takes a successful write as the value the camera now holds. GET_INFO answers the
// control's capabilities (get, set, disabled by an automatic mode, changed by the camera itself),
// GET_LEN its length. Which requests a control answers follows the class's definition of it:
// switches and the anti-flicker choice only GET_CUR and GET_DEF, the auto-exposure mode also
// GET_RES, the ranges all of them.
//
// Threads: pure functions; each call is as thread-safe as `node`.
#include <cstdint>

#include "platform/usb/UsbDeviceRequest.h"
#include "platform/usb/UsbStatus.h"
#include "platform/usb/UvcEntity.h"
#include "platform/v4l2/V4L2Node.h"

namespace orvella::usb {

// One class request (usb::uvc codes) to control `selector` of an entity of kind `entity`. A
// request the camera would not answer is pipeStalled; a failing ioctl gives its errno's status.
UsbStatus uvcRequestThroughV4L2(const V4L2Ioctl& node, UvcEntity entity, std::uint8_t selector,
                                UsbDeviceRequest& request);

// What a failed ioctl's errno means as a USB result: the driver or the camera refusing the request
// (an absent control, a value it rejects, a control in the wrong state) is pipeStalled; the
// device gone is noDevice; a call the driver does not know is unsupported.
UsbStatus usbStatusOfIoctlError(int error);
// What a failed open's errno means: no permission, the node gone, another holder.
UsbStatus usbStatusOfOpenError(int error);

}  // namespace orvella::usb
