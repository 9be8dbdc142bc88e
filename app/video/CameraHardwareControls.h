#pragma once
// The hardware-control side of the camera manager: the selected camera's USB Video Class
// controls (through its UVCController) as published state: sliders with their ranges, the
// automatic white balance, focus and exposure switches and the anti-flicker setting. It writes the
// user's changes back to the camera, resets the camera to its own defaults, and captures and
// re-applies the control values kept in camera presets.
//
// A failed USB request changes nothing published: a probe leaves the control out (or the switch at
// none), a setter leaves the published value as it was, a reset or a preset ignores single
// failures and ends with a fresh probe. A setter's refused write is logged ("camera hardware: ...";
// a dragged slider writes many, so after a few lines at most one a second, counting the rest).
// Every operation does nothing (captureControlValues() gives an empty map) while there is no
// controller.
//
// Each set of a published value is reported through `changed`, in the order the values are set.
//
// Threads: the main thread only; every USB request waits for the device. No lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/video/SliderState.h"
#include "app/video/UVCController.h"
#include "platform/oslog/LogRateLimiter.h"

namespace orvella {

// A camera preset's control values: UVCControlID raw strings to values in camera units.
using UVCControlValues = std::map<std::string, std::int64_t>;
using SliderMap = std::map<UVCControlID, SliderState>;

class CameraHardwareControls {
 public:
  enum class Property { sliders, autoWhiteBalance, autoFocus, autoExposure, powerLineFrequency };

  explicit CameraHardwareControls(std::function<void(Property)> changed = {});

  const SliderMap& sliders() const { return sliders_; }
  std::optional<bool> autoWhiteBalance() const { return autoWhiteBalance_; }
  std::optional<bool> autoFocus() const { return autoFocus_; }
  // Automatic exposure: the exposure mode is neither manual (1) nor shutter priority (4).
  std::optional<bool> autoExposure() const { return autoExposure_; }
  std::optional<std::int64_t> powerLineFrequency() const { return powerLineFrequency_; }
  // The camera's exposure-mode bitmap (1 manual, 2 auto, 4 shutter priority, 8 aperture priority).
  std::int64_t supportedAEModes() const { return supportedAEModes_; }
  bool hasController() const { return uvc_ != nullptr; }

  // Drops the controller, then empties the sliders and sets the switches and the anti-flicker
  // setting to none, in that order (also when they already were).
  void reset();
  // The selected camera's controller (none: no camera matched).
  void setController(std::unique_ptr<UVCController> controller);

  // Reads every control into the published state.
  void probeControls();
  // Writes a slider's value rounded to the nearest integer (halves away from zero); pan and tilt
  // go together as one request, with the other axis at its slider's value.
  void setSlider(UVCControlID id, double value);
  void setAutoExposure(bool on);
  void setAutoWhiteBalance(bool on);
  void setAutoFocus(bool on);
  void setPowerLineFrequency(std::int64_t value);
  // Automatic modes on, every slider at the camera's default, then a fresh probe.
  void resetToDefaults();
  // Every readable control (automatic modes and anti-flicker included) for a new camera preset.
  UVCControlValues captureControlValues();
  // Writes a preset's values, automatic modes first, then probes what the camera accepted.
  void applyControlValues(const UVCControlValues& values);

 private:
  void refreshSlider(UVCControlID id);
  std::optional<std::int64_t> read(std::uint8_t request, UVCControlID id);
  void publish(Property property);
  void logRefused(std::string_view control, std::int64_t value);

  std::function<void(Property)> changed_;
  LogRateLimiter refusals_{5, rt::seconds(1)};
  std::unique_ptr<UVCController> uvc_;
  std::int64_t supportedAEModes_ = 0;
  SliderMap sliders_;
  std::optional<bool> autoWhiteBalance_;
  std::optional<bool> autoFocus_;
  std::optional<bool> autoExposure_;
  std::optional<std::int64_t> powerLineFrequency_;
};

}  // namespace orvella
