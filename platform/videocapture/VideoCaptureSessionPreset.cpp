/*
 * Maps each session preset to its string value and to the frame size it asks for; `high` asks for
 * no fixed size, leaving the choice to the camera's active format.
 */
#include "platform/videocapture/VideoCaptureSessionPreset.h"

namespace orvella {

std::string_view presetString(VideoCaptureSessionPreset preset) {
  switch (preset) {
    case VideoCaptureSessionPreset::high: return "high";
    case VideoCaptureSessionPreset::hd1280x720: return "1280x720";
    case VideoCaptureSessionPreset::hd1920x1080: return "1920x1080";
    case VideoCaptureSessionPreset::hd4K3840x2160: return "3840x2160";
  }
  // Reached only by a value outside the four enumerators, which is reported as `high`.
  return "high";
}

std::optional<std::pair<int, int>> presetDimensions(VideoCaptureSessionPreset preset) {
  switch (preset) {
    case VideoCaptureSessionPreset::high: return std::nullopt;
    case VideoCaptureSessionPreset::hd1280x720: return std::pair{1280, 720};
    case VideoCaptureSessionPreset::hd1920x1080: return std::pair{1920, 1080};
    case VideoCaptureSessionPreset::hd4K3840x2160: return std::pair{3840, 2160};
  }
  // The same fallback: such a value asks for no fixed size.
  return std::nullopt;
}

}  // namespace orvella
