#pragma once
// A colour function of R'G'B' baked over the '420v' code space, so that the frame path applies a
// chain of per-pixel stages with one lookup: nodes every 8 codes of luma and of each chroma
// (0, 8 ... 256: 33 each way; finer luma nodes measured no more accurate), each holding the
// function's result as float codes (Y, Cb, Cr, unclamped). The function sees each node's colour
// as images see a pixel (ColorConversion::fromYCbCrUnclamped), so it stays smooth across the
// gamut's surface. Between nodes the cube interpolates trilinearly; the chroma weights depend
// only on the chroma, so the pixels of a 4:2:0 block share them.
//
// The frame path uses a second form baked from the nodes: the luma step done for every luma code
// in advance, in 16-bit fixed point, so a pixel costs two multiply-adds of 16-bit pairs whatever
// luma cells its block's pixels fall in (camera noise spreads a block over several).
//
// Threads: immutable once baked; lookups from any number of threads.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/image/Color.h"

namespace orvella {

class ColorCube {
 public:
  using Vec = float __attribute__((vector_size(16)));  // Y, Cb, Cr, 0

  static constexpr int kLumaShift = 3;  // nodes every 1 << kLumaShift luma codes
  static constexpr int kLumaMask = (1 << kLumaShift) - 1;
  static constexpr float kLumaFraction = 1.0f / (1 << kLumaShift);
  static constexpr int kLumaNodes = (256 >> kLumaShift) + 1;
  static constexpr int kChromaNodes = 33;

  // Bakes f, evaluating the nodes in row bands on the worker threads.
  static ColorCube bake(const std::function<Rgb(const Rgb&)>& f);

  struct Block {
    const Vec* base;
    float w00, w01, w10, w11;
  };
  Block block(std::uint8_t cb, std::uint8_t cr) const {
    const int ib = cb >> 3, ir = cr >> 3;
    const float fb = (cb & 7) * 0.125f, fr = (cr & 7) * 0.125f;
    return {nodes_.get() + ib * kChromaNodes + ir, (1 - fb) * (1 - fr), (1 - fb) * fr, fb * (1 - fr), fb * fr};
  }
  // The fixed-point form: per Cb node (0 ... 32), Cr node (0 ... 31) and luma code, eight 16-bit
  // values (Y, Cb, Cr of Cr nodes ir and ir + 1 side by side, then two zeros), each code x 64
  // (limited to -512 ... 511 codes), linear in luma between the nodes. Weighted with
  // fixedWeights() in pairs and summed over the two Cb nodes (+ kFixedCbStride) they give the
  // lookup x 4096 (integers: the same everywhere).
  static constexpr int kFixedScale = 64;
  static constexpr int kFixedCrNodes = kChromaNodes - 1;
  static constexpr std::size_t kFixedCbStride = std::size_t{kFixedCrNodes} * 256 * 8;
  const std::int16_t* fixedCodes(std::uint8_t cb, std::uint8_t cr) const {
    return fixed_.get() + (std::size_t{cb} / 8 * kFixedCrNodes + std::size_t{cr} / 8) * 256 * 8;
  }
  // The chroma weights (sum 64) as two 32-bit words of 16-bit pairs: (w00, w01) for the lower Cb
  // node, (w10, w11) for the upper.
  static void fixedWeights(std::uint8_t cb, std::uint8_t cr, std::int32_t& lower, std::int32_t& upper) {
    const std::int32_t* w = kFixedWeights.data() + 2 * ((cb & 7) << 3 | (cr & 7));
    lower = w[0], upper = w[1];
  }
  // One lookup in the fixed-point form: Y, Cb, Cr x 4096.
  std::array<std::int32_t, 3> lookupFixed(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) const {
    const std::int16_t* q = fixedCodes(cb, cr) + 8 * std::size_t{y};
    std::int32_t lower, upper;
    fixedWeights(cb, cr, lower, upper);
    std::array<std::int32_t, 3> out;
    for (int k = 0; k < 3; ++k) {
      out[k] = (lower & 0xffff) * q[2 * k] + (lower >> 16) * q[2 * k + 1] + (upper & 0xffff) * q[kFixedCbStride + 2 * k] +
               (upper >> 16) * q[kFixedCbStride + 2 * k + 1];
    }
    return out;
  }

  Vec lookup(const Block& b, std::uint8_t y) const {
    constexpr int stride = kChromaNodes * kChromaNodes;
    const Vec* p = b.base + (y >> kLumaShift) * stride;
    const Vec lo = p[0] * b.w00 + p[1] * b.w01 + p[kChromaNodes] * b.w10 + p[kChromaNodes + 1] * b.w11;
    p += stride;
    const Vec hi = p[0] * b.w00 + p[1] * b.w01 + p[kChromaNodes] * b.w10 + p[kChromaNodes + 1] * b.w11;
    return lo + (hi - lo) * ((y & kLumaMask) * kLumaFraction);
  }

 private:
  struct Free {
    void operator()(Vec* p) const;
  };
  // fixedWeights() for each (Cb & 7, Cr & 7).
  static constexpr std::array<std::int32_t, 128> kFixedWeights = [] {
    std::array<std::int32_t, 128> w{};
    for (int fb = 0; fb < 8; ++fb) {
      for (int fr = 0; fr < 8; ++fr) {
        w[2 * (fb << 3 | fr)] = (8 - fb) * (8 - fr) | (8 - fb) * fr << 16;
        w[2 * (fb << 3 | fr) + 1] = fb * (8 - fr) | fb * fr << 16;
      }
    }
    return w;
  }();

  std::shared_ptr<Vec> nodes_;
  std::shared_ptr<std::int16_t[]> fixed_;
};

}  // namespace orvella
