#pragma once
// Frames and masks for the video tests: a smooth, in-gamut picture with edges (a "person" block
// in the middle) as '420v' with padded rows, the same with a camera's sensor noise, and the
// matching person mask.
#include <algorithm>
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

// The test frame as a camera delivers it: every code carries noise of about 3 codes (luma) and
// 2 codes (chroma) standard deviation, the same for every call of one size.
inline PixelBufferRef noisyTestFrame(int w, int h) {
  auto f = testFrame(w, h);
  std::uint32_t state = 0x9E3779B9u;
  auto uniform = [&state] {  // xorshift32, 0...1
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return static_cast<float>(state) * (1.0f / 4294967296.0f);
  };
  // The sum of four uniforms: close to normal, standard deviation sqrt(4 / 12).
  auto noise = [&](float sigma) { return (uniform() + uniform() + uniform() + uniform() - 2.0f) * sigma * 1.7320508f; };
  for (int plane = 0; plane < 2; ++plane) {
    const float sigma = plane == 0 ? 3.0f : 2.0f;
    const int bytes = f->planeWidth(plane) * (plane + 1);
    for (int y = 0; y < f->planeHeight(plane); ++y) {
      std::uint8_t* row = f->baseAddress(plane) + static_cast<std::size_t>(y) * f->bytesPerRow(plane);
      for (int x = 0; x < bytes; ++x) row[x] = ColorConversion::toByte(row[x] + noise(sigma));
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
