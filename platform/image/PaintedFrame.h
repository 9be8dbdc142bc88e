#pragma once
// For tests: a '420v' frame painted by a function of the pixel position, each 4:2:0 block's
// chroma taken from its top-left pixel.
#include <cstdint>
#include <functional>

#include "platform/image/ColorConversion.h"
#include "platform/video/PixelBuffer.h"

namespace orvella::testing {

inline PixelBufferRef paintedFrame(int w, int h, const std::function<Rgb(int x, int y)>& color) {
  auto f = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto ycc = ColorConversion::toYCbCr(color(x, y));
      f->baseAddress(0)[static_cast<std::size_t>(y) * f->bytesPerRow(0) + x] = ColorConversion::toByte(ycc.y);
      if (x % 2 == 0 && y % 2 == 0) {
        std::uint8_t* c = f->baseAddress(1) + static_cast<std::size_t>(y / 2) * f->bytesPerRow(1) + x;
        c[0] = ColorConversion::toByte(ycc.cb);
        c[1] = ColorConversion::toByte(ycc.cr);
      }
    }
  }
  return f;
}

}  // namespace orvella::testing
