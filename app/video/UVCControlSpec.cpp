/*
 * Keeps the addressing table for single-value camera controls and looks rows up by ID. Callers
 * take a row's unit, selector and byte count to build a control request.
 */
#include "app/video/UVCControlSpec.h"

namespace orvella {

namespace {
// Short names that keep each table row on one line.
constexpr UVCUnit pu = UVCUnit::processingUnit;
constexpr UVCUnit ct = UVCUnit::cameraTerminal;
}  // namespace

// Fifteen rows, one per control except pan and tilt. Only brightness is marked signed, so every
// other 1- or 2-byte value is read unsigned.
const std::array<UVCControlSpec, 15> UVCControlSpec::all = {{
    {UVCControlID::brightness, pu, 0x02, 2, true, "Brightness"},
    {UVCControlID::contrast, pu, 0x03, 2, false, "Contrast"},
    {UVCControlID::saturation, pu, 0x07, 2, false, "Saturation"},
    {UVCControlID::sharpness, pu, 0x08, 2, false, "Sharpness"},
    {UVCControlID::gamma, pu, 0x09, 2, false, "Gamma"},
    {UVCControlID::gain, pu, 0x04, 2, false, "Sensor Gain"},
    {UVCControlID::backlightCompensation, pu, 0x01, 2, false, "Backlight Compensation"},
    {UVCControlID::whiteBalanceAuto, pu, 0x0B, 1, false, "Auto White Balance"},
    {UVCControlID::whiteBalanceTemperature, pu, 0x0A, 2, false, "White Balance (K)"},
    {UVCControlID::powerLineFrequency, pu, 0x05, 1, false, "Anti-Flicker"},
    {UVCControlID::autoExposureMode, ct, 0x02, 1, false, "Auto Exposure"},
    {UVCControlID::exposureTime, ct, 0x04, 4, false, "Exposure Time"},
    {UVCControlID::focusAuto, ct, 0x08, 1, false, "Auto Focus"},
    {UVCControlID::focusAbsolute, ct, 0x06, 2, false, "Focus"},
    {UVCControlID::zoomAbsolute, ct, 0x0B, 2, false, "Zoom"},
}};

std::optional<UVCControlSpec> UVCControlSpec::spec(UVCControlID id) {
  for (const auto& row : all) {
    // Returns a copy of the first matching row.
    if (row.id == id) return row;
  }
  return std::nullopt;
}

}  // namespace orvella
