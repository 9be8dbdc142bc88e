#pragma once
// Frames and masks for the video tests: a smooth, in-gamut picture with edges (a "person" block
// in the middle) as '420v' with padded rows, and the matching person mask.
#include <cmath>
#include <cstdint>

#include "platform/image/ColorConversion.h"
#include "platform/video/PixelBuffer.h"

namespace orvella::testing {

inline Rgb testColor(int x, int y, int w, int h) {
  const bool person = std::abs(x - w / 2) < w / 5 && std::abs(y - h / 2) < h / 3;
  if (person) return {0.85f, 0.6f + 0.1f * std::sin(x / 3.0f), 0.45f};
  return {0.5f + 0.4f * std::sin(x / 9.0f), 0.5f + 0.3f * std::cos(y / 7.0f), 0.3f + 0.2f * std::sin((x + y) / 11.0f)};
}

inline PixelBufferRef testFrame(int w, int h) {
  auto f = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
  for (int by = 0; by < f->planeHeight(1); ++by) {
    for (int bx = 0; bx < f->planeWidth(1); ++bx) {
      float cb = 0, cr = 0;
      int n = 0;
      for (int y = 2 * by; y < std::min(h, 2 * by + 2); ++y) {
        for (int x = 2 * bx; x < std::min(w, 2 * bx + 2); ++x, ++n) {
          const auto ycc = ColorConversion::toYCbCr(testColor(x, y, w, h));
          f->baseAddress(0)[static_cast<std::size_t>(y) * f->bytesPerRow(0) + x] = ColorConversion::toByte(ycc.y);
          cb += ycc.cb;
          cr += ycc.cr;
        }
      }
      std::uint8_t* c = f->baseAddress(1) + static_cast<std::size_t>(by) * f->bytesPerRow(1) + 2 * bx;
      c[0] = ColorConversion::toByte(cb / n);
      c[1] = ColorConversion::toByte(cr / n);
    }
  }
  return f;
}

// 255 inside the person block (in mask coordinates u, v in 0...1), 0 outside.
inline std::uint8_t personMaskValue(double u, double v) {
  return std::abs(u - 0.5) < 0.2 && std::abs(v - 0.5) < 1.0 / 3 ? 255 : 0;
}

inline int byteAt(const PixelBuffer& b, int plane, int x, int y) {
  return b.baseAddress(plane)[static_cast<std::size_t>(y) * b.bytesPerRow(plane) + static_cast<std::size_t>(x)];
}

}  // namespace orvella::testing
