/*
 * Converts control IDs to and from their names, as plain strings and as JSON. Decoding goes from a
 * JSON string to a name lookup to the ID.
 */
#include "app/video/UVCControlID.h"

#include <string>

namespace orvella {

std::string_view rawValue(UVCControlID id) {
  switch (id) {
    case UVCControlID::brightness: return "brightness";
    case UVCControlID::contrast: return "contrast";
    case UVCControlID::saturation: return "saturation";
    case UVCControlID::sharpness: return "sharpness";
    case UVCControlID::gamma: return "gamma";
    case UVCControlID::gain: return "gain";
    case UVCControlID::backlightCompensation: return "backlightCompensation";
    case UVCControlID::whiteBalanceAuto: return "whiteBalanceAuto";
    case UVCControlID::whiteBalanceTemperature: return "whiteBalanceTemperature";
    case UVCControlID::powerLineFrequency: return "powerLineFrequency";
    case UVCControlID::autoExposureMode: return "autoExposureMode";
    case UVCControlID::exposureTime: return "exposureTime";
    case UVCControlID::focusAuto: return "focusAuto";
    case UVCControlID::focusAbsolute: return "focusAbsolute";
    case UVCControlID::zoomAbsolute: return "zoomAbsolute";
    case UVCControlID::panAbsolute: return "panAbsolute";
    case UVCControlID::tiltAbsolute: return "tiltAbsolute";
  }
  // Only a value outside the enum's cases gets here; it yields an empty name.
  return {};
}

std::optional<UVCControlID> uvcControlIDFromRawValue(std::string_view raw) {
  for (UVCControlID id : allUVCControlIDs) {
    // Compares against every case's name, so the result is the first case whose name equals `raw`
    // exactly.
    if (rawValue(id) == raw) return id;
  }
  return std::nullopt;
}

// The JSON form is just the raw name, so uvcControlIDFromJson reads back what this writes.
json::Value toJson(UVCControlID id) { return std::string(rawValue(id)); }

UVCControlID uvcControlIDFromJson(const json::Value& v) {
  // The type is checked first so get_ref below only ever sees a string.
  if (!v.is_string()) throw json::DecodeError("UVCControlID: not a string");
  auto id = uvcControlIDFromRawValue(v.get_ref<const std::string&>());
  // The message includes the unknown name.
  if (!id) throw json::DecodeError("UVCControlID: unknown control " + v.get<std::string>());
  return *id;
}

}  // namespace orvella
