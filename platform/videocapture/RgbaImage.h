#pragma once
// An 8-bit RGBA picture in memory (rows of width × 4 bytes, not premultiplied), read from an image
// file such as a PNG through libavformat and libavcodec.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvella {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  // None when the file is missing or holds no decodable picture.
  static std::optional<RgbaImage> read(const std::filesystem::path& file);

  const std::uint8_t* pixel(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
};

}  // namespace orvella
