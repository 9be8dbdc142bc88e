#pragma once
// A simulated USB Video Class 1.1 webcam. It describes itself with real descriptor bytes (an
// interface association, the Video Control interface with its header, a camera terminal, a
// processing unit and an output terminal, the status endpoint, and a Video Streaming interface
// with a YUY2 format), its bmControls bits derived from the controls it has, and answers the class
// requests GET_CUR, GET_MIN, GET_MAX, GET_RES, GET_DEF and SET_CUR on its Video Control interface
// the way a device does: values little-endian in the control's own size, and a STALL for a request
// it does not support, a control it lacks, a wrong length, a value out of range, or a manual value
// while the control that governs it is automatic.
//
// The capture layer's simulated capture device for this camera carries captureUniqueID() as its
// unique ID and the configured name as its localized name, which is what the webcam matching of
// the video engine expects of a USB camera (see UVCController).
//
// Threads: as SimulatedUsbDevice.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/SimulatedUsbDevice.h"
#include "platform/usb/UvcEntity.h"
#include "platform/usb/UvcRequestCode.h"

namespace orvella::usb {

class SimulatedUvcCamera : public SimulatedUsbDevice {
 public:
  // Which requests a control answers; the others stall.
  enum Answers : std::uint8_t {
    answersCur = 1,
    answersMin = 2,
    answersMax = 4,
    answersRes = 8,
    answersDef = 16,
    acceptsSet = 32,
    answersAll = 63,
  };

  enum class Kind {
    range,       // each field min...max
    modeBitmap,  // auto-exposure mode: GET_RES is the bitmap of supported modes, a write is one of them
  };

  struct Control {
    using Fields = std::array<std::int64_t, 2>;

    UvcEntity entity = UvcEntity::processingUnit;
    std::uint8_t selector = 0;
    int fieldBytes = 2;  // 1, 2 or 4
    int fieldCount = 1;  // 2 for pan-tilt: pan, then tilt
    bool isSigned = false;
    Kind kind = Kind::range;
    std::uint8_t answers = answersAll;
    Fields min{}, max{}, res{}, def{}, cur{};
    // Writes stall while this control (same entity) is automatic: a mode other than manual (1)
    // and shutter priority (4), or a nonzero switch.
    std::optional<std::uint8_t> manualUnlessAuto;

    // A value in min...max with resolution and default; current = default.
    static Control range(UvcEntity entity, std::uint8_t selector, int bytes, bool isSigned, std::int64_t min,
                         std::int64_t max, std::int64_t res, std::int64_t def);
    // A one-byte switch (0 or 1) or choice (0...max): GET_CUR, GET_DEF and SET_CUR only.
    static Control choice(UvcEntity entity, std::uint8_t selector, std::int64_t max, std::int64_t def);
    // The auto-exposure mode: GET_CUR, GET_RES (the bitmap), GET_DEF and SET_CUR.
    static Control exposureModes(std::int64_t supported, std::int64_t def);
    // Pan-tilt absolute: two signed 32-bit fields, the same range on both axes.
    static Control panTilt(std::int64_t min, std::int64_t max, std::int64_t res);

    int length() const { return fieldBytes * fieldCount; }
  };

  struct Config {
    std::uint16_t vendorID = 0x1e4e;
    std::uint16_t productID = 0x0110;
    std::uint32_t locationID = 0x14200000;
    std::string name = "USB 2.0 Camera";
    std::string nameKey = "USB Product Name";  // or "kUSBProductString"
    std::uint8_t videoControlInterface = 0;
    std::uint8_t cameraTerminalID = 1;  // 0: no camera terminal
    std::uint8_t processingUnitID = 2;  // 0: no processing unit
    std::vector<Control> controls = standardControls();
  };

  // A 1080p webcam with every control the program drives: the processing unit's image, gain,
  // backlight, white balance and anti-flicker controls, and the camera terminal's exposure
  // (modes manual and aperture priority), focus, zoom and pan-tilt.
  static std::vector<Control> standardControls();

  explicit SimulatedUvcCamera(Config config);

  const Config& config() const { return config_; }
  // "0x" + locationID as 8 hexadecimal digits + vendor and product ID as 4 digits each, all lower
  // case: the unique ID of this camera's capture device.
  std::string captureUniqueID() const;

  // The control's current value as the device holds it (field 1: tilt of pan-tilt).
  std::optional<std::int64_t> current(UvcEntity entity, std::uint8_t selector, int field = 0) const;
  // Changes a current value on the device's side, unchecked (a camera adjusting itself).
  void setCurrent(UvcEntity entity, std::uint8_t selector, std::int64_t value, int field = 0);

 protected:
  UsbStatus answer(UsbDeviceRequest& request) override;

 private:
  Control* find(UvcEntity entity, std::uint8_t selector);
  bool isAutomatic(const Control& control) const;
  UsbStatus write(Control& control, const UsbDeviceRequest& request);

  Config config_;
};

}  // namespace orvella::usb
