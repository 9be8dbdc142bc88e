#pragma once
// The session presets: the frame size a session asks of its camera. `high` takes the camera's
// active format.
#include <optional>
#include <string_view>
#include <utility>

namespace orvella {

enum class VideoCaptureSessionPreset { high, hd1280x720, hd1920x1080, hd4K3840x2160 };

// The preset's string value ("1280x720"; "high").
std::string_view presetString(VideoCaptureSessionPreset preset);
// The frame size it asks for; none for `high`.
std::optional<std::pair<int, int>> presetDimensions(VideoCaptureSessionPreset preset);

}  // namespace orvella
