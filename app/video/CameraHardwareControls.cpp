/*
 * Mirrors a UVC camera's controls as slider and toggle state and writes user changes to the
 * device. setController only installs the controller; probeControls then reads ranges, defaults
 * and current values into the held state. Every change to that state is reported through the
 * optional callback with the Property that moved. Setters write to the device first and update the
 * held state only when the write succeeds; refusals are logged at a limited rate. Whole sets of
 * values can be captured as raw-value keyed maps and applied back, with automatic modes written
 * first and a fresh probe at the end.
 */
#include "app/video/CameraHardwareControls.h"

#include <cmath>

#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

// The slider controls in probe order; pan and tilt follow them.
constexpr UVCControlID kSliderControls[] = {
    UVCControlID::brightness, UVCControlID::contrast,  UVCControlID::saturation,
    UVCControlID::sharpness,  UVCControlID::gamma,     UVCControlID::gain,
    UVCControlID::backlightCompensation, UVCControlID::whiteBalanceTemperature,
    UVCControlID::exposureTime, UVCControlID::focusAbsolute, UVCControlID::zoomAbsolute,
};

// Exposure modes: manual and shutter priority leave the exposure to the user.
constexpr std::int64_t kManualExposure = 1;
// The modes are single bits: the GET_RES of the exposure-mode control is read as a mask of
// supported modes and tested with these values.
constexpr std::int64_t kAutoExposureMode = 2;
constexpr std::int64_t kShutterPriority = 4;
constexpr std::int64_t kAperturePriority = 8;

// Pan and tilt are written only as a pair through setPanTilt, so the per-id loops skip them.
bool isPanOrTilt(UVCControlID id) { return id == UVCControlID::panAbsolute || id == UVCControlID::tiltAbsolute; }

// Turns the device's integer limits into the slider's double range, step, default and value.
SliderState slider(std::string title, std::int64_t min, std::int64_t max, std::int64_t step, std::int64_t def,
                   std::int64_t current) {
  return {std::move(title), {static_cast<double>(min), static_cast<double>(max)}, static_cast<double>(step),
          static_cast<double>(def), static_cast<double>(current)};
}

}  // namespace

CameraHardwareControls::CameraHardwareControls(std::function<void(Property)> changed) : changed_(std::move(changed)) {}

// With no callback installed, changes are held but not reported.
void CameraHardwareControls::publish(Property property) {
  if (changed_) changed_(property);
}

// Nothing is logged without a controller, since the device name is needed. refusals_ decides
// whether this refusal is logged and reports how many were held back since the last logged one.
void CameraHardwareControls::logRefused(std::string_view control, std::int64_t value) {
  std::uint64_t heldBack = 0;
  if (!uvc_ || !refusals_.allow(&heldBack)) return;
  std::string line = "camera hardware: " + uvc_->deviceName() + " refused " + std::string(control) + " = " +
                     std::to_string(value);
  if (heldBack > 0) line += " (" + std::to_string(heldBack) + " more refusals not logged)";
  DebugLog::log(std::move(line));
}

// Each property is cleared and then published, so listeners see the emptied state; the device is
// not touched.
void CameraHardwareControls::reset() {
  uvc_.reset();
  sliders_.clear();
  publish(Property::sliders);
  autoWhiteBalance_.reset();
  publish(Property::autoWhiteBalance);
  autoFocus_.reset();
  publish(Property::autoFocus);
  autoExposure_.reset();
  publish(Property::autoExposure);
  powerLineFrequency_.reset();
  publish(Property::powerLineFrequency);
}

// Installs the controller without reading it; the held state stays as it is until probeControls
// runs.
void CameraHardwareControls::setController(std::unique_ptr<UVCController> controller) { uvc_ = std::move(controller); }

// Returns nullopt without a controller or without a spec for the id; otherwise it returns whatever
// readValue gives.
std::optional<std::int64_t> CameraHardwareControls::read(std::uint8_t request, UVCControlID id) {
  auto spec = UVCControlSpec::spec(id);
  if (!uvc_ || !spec) return std::nullopt;
  return uvc_->readValue(request, *spec);
}

// Builds into a local map so sliders_ is replaced in one step and published once.
void CameraHardwareControls::probeControls() {
  if (!uvc_) return;
  SliderMap probed;
  for (UVCControlID id : kSliderControls) {
    const auto min = read(usb::uvc::kGetMin, id);
    const auto max = read(usb::uvc::kGetMax, id);
    // A control is skipped when either limit is unreadable or the range is empty or inverted, for
    // example min 10 with max 10.
    if (!min || !max || *min >= *max) continue;
    // A missing default falls back to the minimum. A resolution below 2, or an unreadable one,
    // becomes step 1.
    const std::int64_t def = read(usb::uvc::kGetDef, id).value_or(*min);
    std::int64_t step = read(usb::uvc::kGetRes, id).value_or(1);
    if (step < 2) step = 1;
    const auto current = read(usb::uvc::kGetCur, id);
    if (!current) continue;
    probed[id] = slider(std::string(UVCControlSpec::spec(id)->title), *min, *max, step, def, *current);
  }
  // Pan and tilt sliders appear only when both the ranges and the current position can be read.
  if (auto ranges = uvc_->panTiltRanges()) {
    if (auto current = uvc_->currentPanTilt()) {
      probed[UVCControlID::panAbsolute] = slider("Pan", ranges->pan.min, ranges->pan.max, ranges->pan.step,
                                                 ranges->pan.defaultValue, current->pan);
      probed[UVCControlID::tiltAbsolute] = slider("Tilt", ranges->tilt.min, ranges->tilt.max, ranges->tilt.step,
                                                  ranges->tilt.defaultValue, current->tilt);
    }
  }
  sliders_ = std::move(probed);
  publish(Property::sliders);

  const auto whiteBalance = read(usb::uvc::kGetCur, UVCControlID::whiteBalanceAuto);
  // Any nonzero value counts as on; an unreadable value gives nullopt.
  autoWhiteBalance_ = whiteBalance ? std::optional<bool>(*whiteBalance != 0) : std::nullopt;
  publish(Property::autoWhiteBalance);
  const auto focus = read(usb::uvc::kGetCur, UVCControlID::focusAuto);
  autoFocus_ = focus ? std::optional<bool>(*focus != 0) : std::nullopt;
  publish(Property::autoFocus);
  // When the mode is unreadable, autoExposure_ keeps its earlier value and is not published.
  // Manual and shutter priority count as off because they leave the exposure time to the user.
  if (const auto mode = read(usb::uvc::kGetCur, UVCControlID::autoExposureMode)) {
    autoExposure_ = *mode != kManualExposure && *mode != kShutterPriority;
    publish(Property::autoExposure);
    // An unreadable mask becomes 0, which later makes setAutoExposure choose aperture priority.
    supportedAEModes_ = read(usb::uvc::kGetRes, UVCControlID::autoExposureMode).value_or(0);
  }
  powerLineFrequency_ = read(usb::uvc::kGetCur, UVCControlID::powerLineFrequency);
  publish(Property::powerLineFrequency);
}

void CameraHardwareControls::setSlider(UVCControlID id, double value) {
  if (!uvc_) return;
  auto it = sliders_.find(id);
  if (it == sliders_.end()) return;
  // Rounds to the nearest integer, with halves going away from zero: 12.5 becomes 13.
  const std::int64_t v = std::llround(value);
  // The other axis keeps its slider's value, cut to an integer (0 without a slider).
  auto axis = [&](UVCControlID other) -> std::int64_t {
    auto s = sliders_.find(other);
    return s == sliders_.end() ? 0 : static_cast<std::int64_t>(s->second.value);
  };
  bool ok = false;
  if (id == UVCControlID::panAbsolute) {
    ok = uvc_->setPanTilt(v, axis(UVCControlID::tiltAbsolute));
  } else if (id == UVCControlID::tiltAbsolute) {
    ok = uvc_->setPanTilt(axis(UVCControlID::panAbsolute), v);
  } else {
    ok = uvc_->setValue(v, id);
  }
  // On refusal the held value and the listeners are left as they were.
  if (!ok) {
    logRefused(it->second.title, v);
    return;
  }
  // Stores the rounded value, so the slider shows what the device accepted.
  it->second.value = static_cast<double>(v);
  publish(Property::sliders);
}

// Pan and tilt can only be read together through currentPanTilt, so they are not refreshed by id.
void CameraHardwareControls::refreshSlider(UVCControlID id) {
  auto it = sliders_.find(id);
  if (it == sliders_.end() || isPanOrTilt(id)) return;
  const auto current = read(usb::uvc::kGetCur, id);
  if (!current) return;
  it->second.value = static_cast<double>(*current);
  publish(Property::sliders);
}

void CameraHardwareControls::setAutoExposure(bool on) {
  if (!uvc_) return;
  // On uses full auto when its bit is in the supported mask, and aperture priority otherwise. With
  // a mask of 9 (manual and aperture), 9 & 2 is 0, so mode 8 is written.
  const std::int64_t mode = !on ? kManualExposure : (supportedAEModes_ & kAutoExposureMode) ? kAutoExposureMode
                                                                                             : kAperturePriority;
  if (!uvc_->setValue(mode, UVCControlID::autoExposureMode)) {
    logRefused(UVCControlSpec::spec(UVCControlID::autoExposureMode)->title, mode);
    return;
  }
  autoExposure_ = on;
  publish(Property::autoExposure);
  // An automatic mode may have moved the exposure time, so the slider is read again.
  refreshSlider(UVCControlID::exposureTime);
}

void CameraHardwareControls::setAutoWhiteBalance(bool on) {
  if (!uvc_) return;
  if (!uvc_->setValue(on ? 1 : 0, UVCControlID::whiteBalanceAuto)) {
    logRefused(UVCControlSpec::spec(UVCControlID::whiteBalanceAuto)->title, on ? 1 : 0);
    return;
  }
  autoWhiteBalance_ = on;
  publish(Property::autoWhiteBalance);
  // Automatic white balance may have changed the temperature, so that slider is read again.
  refreshSlider(UVCControlID::whiteBalanceTemperature);
}

void CameraHardwareControls::setAutoFocus(bool on) {
  if (!uvc_) return;
  if (!uvc_->setValue(on ? 1 : 0, UVCControlID::focusAuto)) {
    logRefused(UVCControlSpec::spec(UVCControlID::focusAuto)->title, on ? 1 : 0);
    return;
  }
  autoFocus_ = on;
  publish(Property::autoFocus);
  // Automatic focus may have moved the lens, so that slider is read again.
  refreshSlider(UVCControlID::focusAbsolute);
}

void CameraHardwareControls::setPowerLineFrequency(std::int64_t value) {
  if (!uvc_) return;
  if (!uvc_->setValue(value, UVCControlID::powerLineFrequency)) {
    logRefused(UVCControlSpec::spec(UVCControlID::powerLineFrequency)->title, value);
    return;
  }
  powerLineFrequency_ = value;
  publish(Property::powerLineFrequency);
}

// The results of the individual writes are ignored; the final probe reads back whatever the device
// actually kept.
void CameraHardwareControls::resetToDefaults() {
  if (!uvc_) return;
  uvc_->setValue(1, UVCControlID::whiteBalanceAuto);
  uvc_->setValue(1, UVCControlID::focusAuto);
  setAutoExposure(true);
  for (const auto& [id, s] : sliders_) {
    // Pan and tilt are left out here and written below as a pair, only when both sliders exist.
    if (!isPanOrTilt(id)) uvc_->setValue(static_cast<std::int64_t>(s.defaultValue), id);
  }
  auto pan = sliders_.find(UVCControlID::panAbsolute);
  auto tilt = sliders_.find(UVCControlID::tiltAbsolute);
  if (pan != sliders_.end() && tilt != sliders_.end()) {
    uvc_->setPanTilt(static_cast<std::int64_t>(pan->second.defaultValue),
                     static_cast<std::int64_t>(tilt->second.defaultValue));
  }
  probeControls();
}

UVCControlValues CameraHardwareControls::captureControlValues() {
  UVCControlValues values;
  if (!uvc_) return values;
  for (UVCControlID id : allUVCControlIDs) {
    // Keys are the controls' raw values, and controls that cannot be read are left out of the map.
    if (auto v = read(usb::uvc::kGetCur, id)) values[std::string(rawValue(id))] = *v;
  }
  // The pair reading replaces any per-id pan and tilt values read above.
  if (auto panTilt = uvc_->currentPanTilt()) {
    values[std::string(rawValue(UVCControlID::panAbsolute))] = panTilt->pan;
    values[std::string(rawValue(UVCControlID::tiltAbsolute))] = panTilt->tilt;
  }
  return values;
}

// Keys that name no known control are skipped, write failures are ignored, and the closing probe
// reloads the held state from the device.
void CameraHardwareControls::applyControlValues(const UVCControlValues& values) {
  if (!uvc_) return;
  // Automatic modes first: they decide whether the manual values they govern can be written.
  constexpr UVCControlID kModesFirst[] = {UVCControlID::autoExposureMode, UVCControlID::whiteBalanceAuto,
                                          UVCControlID::focusAuto};
  for (UVCControlID id : kModesFirst) {
    if (auto it = values.find(std::string(rawValue(id))); it != values.end()) uvc_->setValue(it->second, id);
  }
  // Skips the modes already written above and pan and tilt, which are written as a pair below.
  for (const auto& [key, value] : values) {
    const auto id = uvcControlIDFromRawValue(key);
    if (!id || isPanOrTilt(*id) || *id == UVCControlID::autoExposureMode || *id == UVCControlID::whiteBalanceAuto ||
        *id == UVCControlID::focusAuto) {
      continue;
    }
    uvc_->setValue(value, *id);
  }
  auto pan = values.find(std::string(rawValue(UVCControlID::panAbsolute)));
  auto tilt = values.find(std::string(rawValue(UVCControlID::tiltAbsolute)));
  // Pan and tilt are written only when the map holds both.
  if (pan != values.end() && tilt != values.end()) uvc_->setPanTilt(pan->second, tilt->second);
  probeControls();
}

}  // namespace orvella
