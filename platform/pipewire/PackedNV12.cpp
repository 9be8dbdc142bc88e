/*
 * Writes a bi-planar 4:2:0 frame into one packed NV12 buffer of a requested size. A frame of that
 * exact size is copied row by row, dropping its stride padding. Otherwise fit() finds a centred
 * rectangle that keeps the frame's aspect ratio, the whole picture is first filled black when that
 * rectangle leaves bars, and scalePlane() nearest-samples first the luma and then the interleaved
 * chroma pairs into it.
 */
#include "platform/pipewire/PackedNV12.h"

#include <algorithm>
#include <cstring>

namespace orvella::pipewire {
namespace {

// Video-range black.
constexpr std::uint8_t kBlackLuma = 16;
// A Cb and Cr value of 128 carries no colour, so with kBlackLuma the bars are black.
constexpr std::uint8_t kNeutralChroma = 128;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The largest rectangle of the source's aspect ratio inside width × height, centred, on even
// coordinates so that the chroma pairs line up.
Rect fit(int sourceWidth, int sourceHeight, int width, int height) {
  // The rectangle starts as the full target, and only the dimension that is too large shrinks.
  Rect r{0, 0, width, height};
  const long long wide = static_cast<long long>(sourceWidth) * height;
  const long long tall = static_cast<long long>(sourceHeight) * width;
  // The source is wider than the target when sourceWidth·height > sourceHeight·width. For 64x36
  // into 32x24: 1536 > 1152, so the height becomes 1152/64 = 18 and y = ((24−18)/2)&~1 = 2.
  if (wide > tall) {
    // The length is rounded down to even, never below 2 and never beyond the target.
    r.height = std::min(height, std::max(2, static_cast<int>(tall / sourceWidth) & ~1));
  } else if (tall > wide) {
    r.width = std::min(width, std::max(2, static_cast<int>(wide / sourceHeight) & ~1));
  }
  // The offsets are forced even, so luma.x/2 and luma.y/2 fall on whole chroma pairs.
  r.x = ((width - r.width) / 2) & ~1;
  r.y = ((height - r.height) / 2) & ~1;
  return r;
}

// One plane's rows of `rect` (in the plane's own samples), nearest source sample, `pair` bytes per
// sample (1 for luma, 2 for an interleaved chroma pair).
void scalePlane(const std::uint8_t* source, std::size_t sourceStride, int sourceWidth, int sourceHeight,
                std::uint8_t* out, std::size_t stride, const Rect& rect, int pair) {
  if (rect.width <= 0 || rect.height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
  // 32.32 fixed-point steps through the source, rounded up: (i · step) >> 32 is exactly
  // i · source / target rounded down for every position of a picture narrower than 65536.
  auto step = [](int source, int target) {
    // This is the ceiling of source·2^32/target. For source 32 and target 48, position 3 gives
    // (3·step)>>32 = 2, which equals 3·32/48 rounded down.
    return ((std::uint64_t(source) << 32) + std::uint64_t(target) - 1) / std::uint64_t(target);
  };
  const std::uint64_t stepX = step(sourceWidth, rect.width), stepY = step(sourceHeight, rect.height);
  for (int y = 0; y < rect.height; ++y) {
    // The index is clamped to the last source row, so the rounded-up step cannot read past the
    // plane.
    const auto sy = std::min<std::uint64_t>((std::uint64_t(y) * stepY) >> 32, std::uint64_t(sourceHeight - 1));
    const std::uint8_t* row = source + sy * sourceStride;
    // rect.x counts samples, so it is multiplied by pair to get bytes.
    std::uint8_t* target = out + std::size_t(rect.y + y) * stride + std::size_t(rect.x) * std::size_t(pair);
    for (int x = 0; x < rect.width; ++x) {
      const auto sx = std::min<std::uint64_t>((std::uint64_t(x) * stepX) >> 32, std::uint64_t(sourceWidth - 1));
      std::memcpy(target + std::size_t(x) * std::size_t(pair), row + sx * std::uint64_t(pair), std::size_t(pair));
    }
  }
}

}  // namespace

std::size_t packedNV12Bytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // The chroma plane has (height+1)/2 rows of width bytes each. For example, 5x3 gives 15 + 5·2 =
  // 25 bytes.
  return std::size_t(width) * std::size_t(height) + std::size_t(width) * std::size_t((height + 1) / 2);
}

void writePackedNV12(const PixelBuffer& frame, std::uint8_t* out, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t lumaBytes = std::size_t(width) * std::size_t(height);
  std::uint8_t* chroma = out + lumaBytes;
  const int chromaRows = (height + 1) / 2;
  if (frame.width() == width && frame.height() == height) {
    for (int row = 0; row < height; ++row) {
      std::memcpy(out + std::size_t(row) * width, frame.baseAddress(0) + std::size_t(row) * frame.bytesPerRow(0),
                  std::size_t(width));
    }
    // Each chroma row copies no more than the target width and no more than the source's pair
    // bytes. The row count is limited in the same way.
    const std::size_t chromaBytes = std::min<std::size_t>(std::size_t(width), std::size_t(frame.planeWidth(1)) * 2);
    for (int row = 0; row < std::min(chromaRows, frame.planeHeight(1)); ++row) {
      std::memcpy(chroma + std::size_t(row) * width, frame.baseAddress(1) + std::size_t(row) * frame.bytesPerRow(1),
                  chromaBytes);
    }
    return;
  }
  const Rect luma = fit(frame.width(), frame.height(), width, height);
  // The background is filled only when bars remain; scaling then overwrites the inside.
  if (luma.width < width || luma.height < height) {
    std::memset(out, kBlackLuma, lumaBytes);
    std::memset(chroma, kNeutralChroma, std::size_t(width) * std::size_t(chromaRows));
  }
  scalePlane(frame.baseAddress(0), frame.bytesPerRow(0), frame.width(), frame.height(), out, std::size_t(width), luma, 1);
  // The chroma rectangle is the luma one in pair units, with an odd luma height rounded up. For
  // example, luma {0,2,32,18} becomes pairs {0,1,16,9}.
  const Rect pairs{luma.x / 2, luma.y / 2, std::min(luma.width / 2, width / 2), std::min((luma.height + 1) / 2, chromaRows)};
  scalePlane(frame.baseAddress(1), frame.bytesPerRow(1), frame.planeWidth(1), frame.planeHeight(1), chroma,
             std::size_t(width), pairs, 2);
}

}  // namespace orvella::pipewire
