/*
 * Turns a capture format into log text. The pixel format's four-character code is spelled out as
 * characters, then come the size and a frame-rate range, which shrinks to one number when both
 * ends are equal.
 */
#include "platform/videocapture/VideoCaptureFormat.h"

#include <cstdio>

namespace orvella {
namespace {

// A four-character code as its characters ("420v").
std::string characters(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    // The shift for i = 0 is 24, so the highest byte comes first and the characters appear in
    // reading order. Bytes outside printable ASCII show as '?'.
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

}  // namespace

std::string VideoCaptureFormat::description() const {
  char rates[64];
  if (minFrameRate == maxFrameRate) {
    std::snprintf(rates, sizeof rates, "%g fps", maxFrameRate);
  } else {
    std::snprintf(rates, sizeof rates, "%g-%g fps", minFrameRate, maxFrameRate);
  }
  return "'vide'/'" + characters(static_cast<std::uint32_t>(pixelFormat)) + "' " + std::to_string(width) + "x" +
         std::to_string(height) + ", { " + rates + " }";
}

}  // namespace orvella
