#pragma once
// Control sets of common kinds of webcam as uvcvideo presents them on their V4L2 nodes, written
// from the class's and V4L2's definitions of the controls, with the USB side each sits on: for the
// tests of the webcams' USB host and of the program above it.
#include <vector>

#include "platform/usb/FakeUvcVideoNode.h"
#include "platform/usb/FakeWebcamSysfs.h"

namespace orvella::usb {

struct RecordedWebcam {
  FakeWebcamSysfs::Webcam usb;
  std::vector<FakeUvcVideoNode::Control> controls;
};

// A laptop's built-in camera: picture controls, backlight compensation 0-2, white balance,
// anti-flicker and exposure with the manual and aperture-priority modes only; no gain, focus, zoom
// or pan/tilt. Hue and the dynamic frame rate are there but not driven by the program.
RecordedWebcam laptopCamera();

// A conference camera on a hub: 8-bit picture controls, gain, an on/off backlight compensation,
// 60 Hz anti-flicker, all four exposure modes (full auto by default), automatic and manual focus,
// zoom 100-500 and pan/tilt of ±10 degrees in 1-degree steps (arc-seconds). No gamma.
RecordedWebcam conferenceCamera();

}  // namespace orvella::usb
