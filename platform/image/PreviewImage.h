#pragma once
// An immutable 8-bit BGRA picture (alpha 255, sRGB-like: the working space's values), what the
// panel's preview shows. Copies share the pixels; safe to pass between threads.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video/PixelBuffer.h"

namespace orvella {

class PreviewImage {
 public:
  PreviewImage() = default;
  PreviewImage(int width, int height, std::vector<std::uint8_t> bgra);

  bool isNull() const { return !pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t bytesPerRow() const { return static_cast<std::size_t>(width_) * 4; }
  const std::uint8_t* bytes() const { return pixels_ ? pixels_->data() : nullptr; }
  const std::uint8_t* pixel(int x, int y) const { return bytes() + static_cast<std::size_t>(y) * bytesPerRow() + x * 4; }

  // A '420v' frame as a picture (BT.709 video range, within one level of ColorConversion).
  // Halved: one pixel per 4:2:0 block (the mean of its luma with the block's chroma), so
  // (width + 1) / 2 by (height + 1) / 2. Null for other formats.
  static PreviewImage fromFrame(const PixelBuffer& frame, bool halved);

 private:
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
};

}  // namespace orvella
