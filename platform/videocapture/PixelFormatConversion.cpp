/*
 * Converts BT.709 video-range '420v' frames to full-range, opaque BGRA in 16.16 fixed point, one
 * row at a time. Each luma byte is paired with the Cb/Cr pair of its 2×2 block, read from the
 * interleaved chroma plane at half the row index. The luma term carries a rounding half, so the
 * final shift rounds to nearest.
 */
#include "platform/videocapture/PixelFormatConversion.h"

#include <algorithm>
#include <cstdint>

namespace orvella {
namespace {

// BT.709 video range to full-range R'G'B', in 16.16 fixed point.
constexpr std::int32_t kY = 76309;   // 255 / 219
constexpr std::int32_t kRv = 117489; // 1.5748 * 255 / 224
constexpr std::int32_t kGu = 13975;  // 0.1873 * 255 / 224
constexpr std::int32_t kGv = 34925;  // 0.4681 * 255 / 224
constexpr std::int32_t kBu = 138438; // 1.8556 * 255 / 224

// Shifts the 16.16 value down to an integer and clamps it, because colour combinations outside the
// RGB cube overshoot 0..255.
std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v >> 16, 0, 255)); }

}  // namespace

bool convert420vToBGRA(const PixelBuffer& from, PixelBuffer& to) {
  if (from.format() != PixelFormat::yuv420BiPlanarVideoRange || to.format() != PixelFormat::bgra32 ||
      from.width() != to.width() || from.height() != to.height()) {
    return false;
  }
  for (int y = 0; y < from.height(); ++y) {
    const std::uint8_t* luma = from.baseAddress(0) + static_cast<std::size_t>(y) * from.bytesPerRow(0);
    // Chroma has half the rows, so luma rows 2k and 2k + 1 share chroma row k.
    const std::uint8_t* chroma = from.baseAddress(1) + static_cast<std::size_t>(y / 2) * from.bytesPerRow(1);
    std::uint8_t* out = to.baseAddress(0) + static_cast<std::size_t>(y) * to.bytesPerRow(0);
    for (int x = 0; x < from.width(); ++x) {
      // Example: luma 235 gives 219 × 76309 + 32768 = 16744439, and shifting right by 16 gives
      // 255. Luma 16 gives 32768 >> 16 = 0.
      const std::int32_t l = (luma[x] - 16) * kY + (1 << 15);
      // (x / 2) * 2 finds the Cb byte of the pixel's pair. For x = 5, Cb is byte 4 and Cr is byte
      // 5.
      const std::int32_t u = chroma[(x / 2) * 2] - 128;
      const std::int32_t v = chroma[(x / 2) * 2 + 1] - 128;
      out[4 * x + 0] = clampByte(l + kBu * u);
      out[4 * x + 1] = clampByte(l - kGu * u - kGv * v);
      out[4 * x + 2] = clampByte(l + kRv * v);
      out[4 * x + 3] = 255;
    }
  }
  return true;
}

}  // namespace orvella
