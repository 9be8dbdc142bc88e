#pragma once
// Test support for the camera nodes' tests against a real PipeWire session: GStreamer's
// pipewiresrc watching a camera with a caps filter, writing the raw frames it receives to a file,
// and reading those frames back in their format. Tests only.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/image/YCbCrPicture.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire::testing {

// What a watcher asks for: "video/x-raw,format=…" with the fields given (0 or empty: not asked).
struct CameraRequest {
  std::string format;
  int width = 0, height = 0;
  int framesPerSecond = 0;

  std::string caps() const {
    std::string c = "video/x-raw";
    if (!format.empty()) c += ",format=" + format;
    if (width > 0) c += ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
    if (framesPerSecond > 0) c += ",framerate=" + std::to_string(framesPerSecond) + "/1";
    return c;
  }
};

// pipewiresrc watching `node` for `count` frames with the request's caps, written raw to `file`;
// its messages go to `log` (empty: the test's output).
inline std::unique_ptr<Process> watchCamera(const std::string& node, const CameraRequest& request, int count,
                                            const std::filesystem::path& file, const std::filesystem::path& log = {},
                                            std::chrono::seconds limit = std::chrono::seconds(20)) {
  return std::make_unique<Process>(
      std::vector<std::string>{"gst-launch-1.0", "pipewiresrc", "target-object=" + node, "num-buffers=" + std::to_string(count),
                               "!", request.caps(), "!", "filesink", "location=" + file.string()},
      limit, false, log);
}

// Raw frames of one format and size, one after the other, as GStreamer lays them out.
struct CameraPictures {
  YCbCrPictureLayout layout;
  std::string bytes;

  CameraPictures(YCbCrPictureFormat format, int width, int height, const std::filesystem::path& file)
      : layout(YCbCrPictureLayout::packed(format, width, height)), bytes(fileText(file)) {}
  std::size_t count() const { return layout.bytes ? bytes.size() / layout.bytes : 0; }
  bool whole() const { return layout.bytes && bytes.size() % layout.bytes == 0; }
  std::uint8_t luma(std::size_t frame, int x, int y) const {
    const std::size_t row = frame * layout.bytes + std::size_t(y) * layout.stride[0];
    return std::uint8_t(bytes[row + (layout.format == YCbCrPictureFormat::yuy2 ? 2 : 1) * std::size_t(x)]);
  }
  // Chroma component c (0 Cb, 1 Cr) of the chroma sample at picture pixel (x, y).
  std::uint8_t chroma(std::size_t frame, int c, int x, int y) const {
    const std::size_t base = frame * layout.bytes;
    switch (layout.format) {
      case YCbCrPictureFormat::nv12:
        return std::uint8_t(bytes[base + layout.offset[1] + std::size_t(y / 2) * layout.stride[1] + 2 * std::size_t(x / 2) + c]);
      case YCbCrPictureFormat::i420:
        return std::uint8_t(bytes[base + layout.offset[1 + c] + std::size_t(y / 2) * layout.stride[1 + c] + std::size_t(x / 2)]);
      case YCbCrPictureFormat::yuy2:
        return std::uint8_t(bytes[base + std::size_t(y) * layout.stride[0] + 4 * std::size_t(x / 2) + 1 + 2 * c]);
    }
    return 0;
  }
};

}  // namespace orvella::pipewire::testing
