#pragma once
// Conversions between '420v' codes and the working space, and the transfer curves.
//
// Working space: the non-linear R'G'B' that BT.709 video encodes, in 0...1, shown as sRGB (the
// preview and every blend and blur work on these values). '420v' codes are BT.709, video range:
//   Y' = 0.2126 R' + 0.7152 G' + 0.0722 B'
//   Y = 16 + 219 Y',  Cb = 128 + 224 (B' - Y') / 1.8556,  Cr = 128 + 224 (R' - Y') / 1.5748
// The "centred" form (l, u, v) = ((Y - 16) / 219, (Cb - 128) / 224, (Cr - 128) / 224) is linear
// in R'G'B' without offset, so blending, blurring and premultiplying commute with it.
// Images keep values outside 0...1 (the working space is extended); only rendering limits them.
// Light-linear stages (white balance, exposure) use the sRGB curve, extended to values outside
// 0...1 by odd symmetry and by continuing the power curve.
#include <cmath>
#include <cstdint>

#include "platform/image/Color.h"

namespace orvella::ColorConversion {

inline constexpr float kKr = 0.2126f;
inline constexpr float kKb = 0.0722f;
inline constexpr float kKg = 1.0f - kKr - kKb;

struct YCbCr {
  float y = 0, cb = 0, cr = 0;
};

inline float luma(const Rgb& c) { return kKr * c.r + kKg * c.g + kKb * c.b; }

// Codes to R'G'B', unclamped.
inline Rgb fromYCbCrUnclamped(float y, float cb, float cr) {
  const float l = (y - 16.0f) / 219.0f;
  const float u = (cb - 128.0f) / 224.0f;
  const float v = (cr - 128.0f) / 224.0f;
  return {l + 1.5748f * v, l - (kKr * 1.5748f / kKg) * v - (kKb * 1.8556f / kKg) * u, l + 1.8556f * u};
}

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0

// Codes to R'G'B' limited to 0...1 (for display).
inline Rgb fromYCbCr(float y, float cb, float cr) {
  Rgb c = fromYCbCrUnclamped(y, cb, cr);
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}

// R'G'B' to codes, unclamped.
inline YCbCr toYCbCr(const Rgb& c) {
  const float l = luma(c);
  return {16.0f + 219.0f * l, 128.0f + 224.0f * (c.b - l) / 1.8556f, 128.0f + 224.0f * (c.r - l) / 1.5748f};
}

// A float code to a byte: rounded, limited to 0...255, NaN gives 0.
inline std::uint8_t toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// 0...1 to a byte (v x 255), NaN-safe.
inline std::uint8_t unitToByte(float v) { return toByte(v * 255.0f); }

inline float srgbToLinear(float v) {
  const float a = std::fabs(v);
  const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(l, v);
}

inline float linearToSrgb(float v) {
  const float a = std::fabs(v);
  const float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return std::copysign(e, v);
}

}  // namespace orvella::ColorConversion
