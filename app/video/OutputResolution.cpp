/*
 * Maps each capture resolution to its stored string and its capture session preset, and back from
 * the string.
 */
#include "app/video/OutputResolution.h"

namespace orvella {

std::string_view rawValue(OutputResolution resolution) {
  switch (resolution) {
    case OutputResolution::hd720: return "hd720";
    case OutputResolution::hd1080: return "hd1080";
    case OutputResolution::uhd4k: return "uhd4k";
  }
  // Reached only for a value outside the three cases, which falls back to 1080p.
  return "hd1080";
}

std::optional<OutputResolution> outputResolutionFromRawValue(std::string_view raw) {
  for (auto r : allOutputResolutions) {
    // Linear search over the three cases with exact comparison, so any other spelling gives none.
    if (rawValue(r) == raw) return r;
  }
  return std::nullopt;
}

VideoCaptureSessionPreset sessionPreset(OutputResolution resolution) {
  switch (resolution) {
    case OutputResolution::hd720: return VideoCaptureSessionPreset::hd1280x720;
    case OutputResolution::hd1080: return VideoCaptureSessionPreset::hd1920x1080;
    case OutputResolution::uhd4k: return VideoCaptureSessionPreset::hd4K3840x2160;
  }
  return VideoCaptureSessionPreset::hd1920x1080;
}

}  // namespace orvella
