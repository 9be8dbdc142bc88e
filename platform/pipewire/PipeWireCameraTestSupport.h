#pragma once
// Test support for the camera nodes' tests against a real PipeWire session: GStreamer's
// pipewiresrc watching a camera with a caps filter, writing the raw frames it receives to a file,
// and reading those frames back in their format; a node's ports, and links made by hand between
// them. Tests only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "platform/image/YCbCrPicture.h"
#include "platform/pipewire/PipeWireConnection.h"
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

// A node's port of one direction ("in" or "out"), as pw-cli lists them; 0 when it has none.
inline std::uint32_t portOfNode(std::uint32_t node, const std::string& direction) {
  std::istringstream lines(run({"pw-cli", "ls", "Port"}).output);
  std::uint32_t port = 0;
  bool ofNode = false;
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("id "); at != std::string::npos && line.find("type PipeWire:Interface:Port") != std::string::npos) {
      port = static_cast<std::uint32_t>(std::stoul(line.substr(at + 3)));
      ofNode = false;
    } else if (line.find("node.id = \"" + std::to_string(node) + "\"") != std::string::npos) {
      ofNode = true;
    } else if (ofNode && line.find("port.direction = \"" + direction + "\"") != std::string::npos) {
      return port;
    }
  }
  return 0;
}

// The node a port belongs to ("" when the port is gone).
inline std::string nodeOfPort(std::uint32_t port) {
  const std::string info = run({"pw-cli", "info", std::to_string(port)}).output;
  const auto at = info.find("node.id = \"");
  return at == std::string::npos ? std::string() : info.substr(at + 11, info.find('"', at + 11) - at - 11);
}

// Links a node's port to another node's port through `connection`, as a user's tool does; the link
// goes with the proxy, and stays when it fails, as the session manager's does (pw-link removes it).
inline pw_proxy* linkByHand(PipeWireConnection& connection, std::uint32_t outputPort, std::uint32_t inputPort) {
  const std::string outputNode = nodeOfPort(outputPort), inputNode = nodeOfPort(inputPort);
  PipeWireConnection::Lock lock(connection);
  pw_properties* props =
      pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outputNode.c_str(), PW_KEY_LINK_INPUT_NODE, inputNode.c_str(), nullptr);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
  auto* link = static_cast<pw_proxy*>(
      pw_core_create_object(connection.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  return link;
}

}  // namespace orvella::pipewire::testing
