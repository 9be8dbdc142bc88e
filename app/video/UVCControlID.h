#pragma once
// The camera hardware controls the program knows, by name. The raw value of each is its case
// name; it keys the slider map and, as a string, a camera preset's stored control values.
// JSON: the raw string; a string that names no control fails to decode.
#include <array>
#include <optional>
#include <string_view>

#include "platform/json/Json.h"

namespace orvella {

enum class UVCControlID {
  brightness,
  contrast,
  saturation,
  sharpness,
  gamma,
  gain,
  backlightCompensation,
  whiteBalanceAuto,
  whiteBalanceTemperature,
  powerLineFrequency,
  autoExposureMode,
  exposureTime,
  focusAuto,
  focusAbsolute,
  zoomAbsolute,
  panAbsolute,
  tiltAbsolute,
};

// Every case, in declaration order.
inline constexpr std::array<UVCControlID, 17> allUVCControlIDs = {
    UVCControlID::brightness,       UVCControlID::contrast,
    UVCControlID::saturation,       UVCControlID::sharpness,
    UVCControlID::gamma,            UVCControlID::gain,
    UVCControlID::backlightCompensation, UVCControlID::whiteBalanceAuto,
    UVCControlID::whiteBalanceTemperature, UVCControlID::powerLineFrequency,
    UVCControlID::autoExposureMode, UVCControlID::exposureTime,
    UVCControlID::focusAuto,        UVCControlID::focusAbsolute,
    UVCControlID::zoomAbsolute,     UVCControlID::panAbsolute,
    UVCControlID::tiltAbsolute,
};

std::string_view rawValue(UVCControlID id);
// None for a string that names no case (exact, case-sensitive).
std::optional<UVCControlID> uvcControlIDFromRawValue(std::string_view raw);

json::Value toJson(UVCControlID id);
// Throws json::DecodeError unless `v` is a string naming a case.
UVCControlID uvcControlIDFromJson(const json::Value& v);

}  // namespace orvella
