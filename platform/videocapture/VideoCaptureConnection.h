#pragma once
// What links a session's input to one of its outputs, as clients can inspect it: whether it is
// enabled and active, and the input's ports with their media type and format subtype.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

struct VideoCaptureInputPort {
  std::string mediaType = "vide";
  // The four-character pixel format of the port's format description; none without one.
  std::optional<std::uint32_t> formatSubtype;
};

struct VideoCaptureConnection {
  bool enabled = true;
  // Enabled, and its input's device is connected.
  bool active = false;
  std::vector<VideoCaptureInputPort> inputPorts;
};

}  // namespace orvella
