#pragma once
// The resolution the camera is captured at: 720p, 1080p or 4K. Stored as its raw value; creating
// one from a raw value accepts exactly "hd720", "hd1080" and "uhd4k" (case-sensitive).
#include <array>
#include <optional>
#include <string_view>

#include "platform/videocapture/VideoCaptureSessionPreset.h"

namespace orvella {

enum class OutputResolution { hd720, hd1080, uhd4k };

inline constexpr std::array<OutputResolution, 3> allOutputResolutions = {
    OutputResolution::hd720, OutputResolution::hd1080, OutputResolution::uhd4k};

std::string_view rawValue(OutputResolution resolution);
std::optional<OutputResolution> outputResolutionFromRawValue(std::string_view raw);
// The capture session preset of the resolution (1280x720, 1920x1080, 3840x2160).
VideoCaptureSessionPreset sessionPreset(OutputResolution resolution);

}  // namespace orvella
