/*
 * Builds the two recorded webcams. Each one fills the USB side (port, devpath, vendor and product
 * IDs, product name) and lists its V4L2 controls with range, step and default. governedBy ties a
 * control to another control and a set of that control's values; for example, white balance
 * temperature is tied to auto white balance at 0.
 */
#include "platform/usb/RecordedWebcams.h"

#include <linux/videodev2.h>

namespace orvella::usb {

RecordedWebcam laptopCamera() {
  using C = FakeUvcVideoNode::Control;
  RecordedWebcam k;
  // No bus is set here, unlike the conference camera, so the laptop camera keeps whatever bus the
  // Webcam struct starts with.
  k.usb.port = "1-6";
  k.usb.devpath = "6";
  k.usb.vendorID = 0x04f2;
  k.usb.productID = 0xb71a;
  k.usb.product = "Integrated Camera";
  // The exposure menu offers only manual and aperture priority, with aperture priority as the
  // default. Absolute exposure is tied to manual and shutter priority, so with the default mode it
  // sits outside its governing set.
  k.controls = {
      C::integer(V4L2_CID_BRIGHTNESS, -64, 64, 1, 0),
      C::integer(V4L2_CID_CONTRAST, 0, 100, 1, 50),
      C::integer(V4L2_CID_SATURATION, 0, 100, 1, 64),
      C::integer(V4L2_CID_HUE, -2000, 2000, 1, 0),
      C::boolean(V4L2_CID_AUTO_WHITE_BALANCE, true),
      C::integer(V4L2_CID_GAMMA, 100, 300, 1, 100),
      C::menuOf(V4L2_CID_POWER_LINE_FREQUENCY, {0, 1, 2}, 1),
      C::integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 1, 4600).governedBy(V4L2_CID_AUTO_WHITE_BALANCE, {0}),
      C::integer(V4L2_CID_SHARPNESS, 0, 7, 1, 3),
      C::integer(V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1),
      C::menuOf(V4L2_CID_EXPOSURE_AUTO, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY},
                V4L2_EXPOSURE_APERTURE_PRIORITY),
      C::integer(V4L2_CID_EXPOSURE_ABSOLUTE, 1, 5000, 1, 156)
          .governedBy(V4L2_CID_EXPOSURE_AUTO, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY}),
      C::boolean(V4L2_CID_EXPOSURE_AUTO_PRIORITY, false),
  };
  return k;
}

RecordedWebcam conferenceCamera() {
  using C = FakeUvcVideoNode::Control;
  RecordedWebcam k;
  // The port is the bus followed by the hub path; devpath is the same path without the "3-" bus
  // prefix.
  k.usb.port = "3-1.4";
  k.usb.bus = 3;
  k.usb.devpath = "1.4";
  k.usb.vendorID = 0x046d;
  k.usb.productID = 0x0866;
  k.usb.product = "Conference Cam";
  // Pan and tilt step 3600 across -36000..36000, giving 21 positions each. Focus steps 5 across
  // 0..250, giving 51 values. The exposure menu lists all four modes and defaults to full auto.
  k.controls = {
      C::integer(V4L2_CID_BRIGHTNESS, 0, 255, 1, 128),
      C::integer(V4L2_CID_CONTRAST, 0, 255, 1, 128),
      C::integer(V4L2_CID_SATURATION, 0, 255, 1, 128),
      C::integer(V4L2_CID_SHARPNESS, 0, 255, 1, 128),
      C::integer(V4L2_CID_GAIN, 0, 255, 1, 0),
      C::boolean(V4L2_CID_AUTO_WHITE_BALANCE, true),
      C::integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2000, 6500, 1, 4000).governedBy(V4L2_CID_AUTO_WHITE_BALANCE, {0}),
      C::integer(V4L2_CID_BACKLIGHT_COMPENSATION, 0, 1, 1, 0),
      C::menuOf(V4L2_CID_POWER_LINE_FREQUENCY, {0, 1, 2}, 2),
      C::menuOf(V4L2_CID_EXPOSURE_AUTO, {0, 1, 2, 3}, V4L2_EXPOSURE_AUTO),
      C::integer(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 1, 250)
          .governedBy(V4L2_CID_EXPOSURE_AUTO, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY}),
      C::boolean(V4L2_CID_FOCUS_AUTO, true),
      C::integer(V4L2_CID_FOCUS_ABSOLUTE, 0, 250, 5, 0).governedBy(V4L2_CID_FOCUS_AUTO, {0}),
      C::integer(V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 1, 100),
      C::integer(V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 3600, 0),
      C::integer(V4L2_CID_TILT_ABSOLUTE, -36000, 36000, 3600, 0),
  };
  return k;
}

}  // namespace orvella::usb
