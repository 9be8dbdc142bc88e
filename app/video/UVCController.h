#pragma once
// The USB Video Class control channel to one webcam: finds the USB device behind a capture
// device, learns its Video Control interface, camera terminal and processing unit from the
// configuration descriptor, and reads and writes the camera's hardware controls with class
// requests on that interface. Nothing is logged: a failed request is false or none to the caller.
//
// Matching a capture device to its USB device: the capture device's unique ID is expected to carry
// the USB location ID and the vendor and product IDs as lower-case hexadecimal text, the way the
// capture layer names USB cameras:
//     "0x" + locationID as 8 digits + idVendor as 4 digits + idProduct as 4 digits
//     e.g. location 0x14200000, vendor 0x1e4e, product 0x0110 -> "0x142000001e4e0110"
// The location ID found in it (as "%x", without leading zeros) scores 2, the "%04x%04x" vendor and
// product text 1 more, and a product name equal to the capture device's name (ignoring case) 1
// more. SimulatedUvcCamera::captureUniqueID() gives this form for the simulated webcams; for real
// ones the location ID is usbLocationID() of the camera's bus and ports (platform/usb/UsbLocation.h).
//
// Threads: the main thread only (CameraManager and the panels through it); every request waits for
// the device. No lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/UVCControlID.h"
#include "app/video/UVCControlSpec.h"
#include "platform/usb/UsbHost.h"
#include "platform/usb/UvcRequestCode.h"

namespace orvella {

class UVCController {
 public:
  // One USB device as the enumeration found it.
  struct USBDeviceInfo {
    usb::UsbServiceRef service;
    std::int64_t vendorID = 0;
    std::int64_t productID = 0;
    std::uint32_t locationID = 0;
    std::string name;
  };

  // The range of one pan or tilt axis.
  struct ControlRange {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t defaultValue = 0;
    std::int64_t step = 1;
    friend bool operator==(const ControlRange&, const ControlRange&) = default;
  };

  struct PanTilt {
    std::int64_t pan = 0;
    std::int64_t tilt = 0;
    friend bool operator==(const PanTilt&, const PanTilt&) = default;
  };

  struct PanTiltRanges {
    ControlRange pan;
    ControlRange tilt;
    friend bool operator==(const PanTiltRanges&, const PanTiltRanges&) = default;
  };

  // The controller of the USB camera that best matches a capture device (see the matching rule
  // above). The best-scoring device is the only one tried; when none scores, the first device that
  // yields a controller. None when no device does.
  static std::unique_ptr<UVCController> controller(usb::UsbHost& host, std::string_view matchingUniqueID,
                                                   std::string_view localizedName);
  // A controller for one device; none unless it is a usable UVC camera (Video Control descriptors
  // with a camera terminal or a processing unit, and a Video Control interface to talk to).
  // The device itself is not opened; the interface is opened by the first request that needs it.
  static std::unique_ptr<UVCController> create(usb::UsbHost& host, const usb::UsbServiceRef& service,
                                               std::string name);

  ~UVCController();
  UVCController(const UVCController&) = delete;
  UVCController& operator=(const UVCController&) = delete;

  const std::string& deviceName() const { return deviceName_; }

  // SET_CUR of one table control with the value's low byteCount bytes; false for pan and tilt and
  // on any failure.
  bool setValue(std::int64_t value, UVCControlID id);
  // One GET request (usb::uvc::kGetCur...kGetDef) of one table control; none on failure. A signed control's
  // 1- or 2-byte value is sign-extended, an unsigned one zero-extended.
  std::optional<std::int64_t> readValue(std::uint8_t request, const UVCControlSpec& spec);

  // Both axes' ranges; none unless GET_MIN and GET_MAX succeed with min < max on both axes.
  std::optional<PanTiltRanges> panTiltRanges();
  std::optional<PanTilt> currentPanTilt();
  bool setPanTilt(std::int64_t pan, std::int64_t tilt);

 private:
  explicit UVCController(std::string name);

  static std::vector<USBDeviceInfo> enumerateUSBDevices(usb::UsbHost& host);
  bool parseVideoControlDescriptors(usb::UsbDeviceClient& device);
  bool openControlInterface(usb::UsbDeviceClient& device, usb::UsbHost& host);
  std::optional<PanTilt> readPanTilt(std::uint8_t request);
  usb::UsbStatus send(std::uint8_t request, std::uint16_t entityID, std::uint8_t selector,
                      std::span<std::uint8_t> data);
  std::uint16_t entityID(UVCUnit unit) const;

  std::unique_ptr<usb::UsbDeviceClient> deviceInterface_;
  std::unique_ptr<usb::UsbInterfaceClient> controlInterface_;
  bool interfaceIsOpen_ = false;
  std::uint16_t vcInterfaceNumber_ = 0;
  std::uint16_t cameraTerminalID_ = 0;
  std::uint16_t processingUnitID_ = 0;
  std::string deviceName_;
};

}  // namespace orvella
