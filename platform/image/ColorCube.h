#pragma once
// A colour function of R'G'B' baked over the '420v' code space, so that the frame path applies a
// chain of per-pixel stages with one lookup: nodes every 8 codes of luma and of each chroma
// (0, 8 ... 256: 33 each way; finer luma nodes measured no more accurate), each holding the
// function's result as float codes (Y, Cb, Cr, unclamped). The function sees each node's colour
// as images see a pixel (ColorConversion::fromYCbCrUnclamped), so it stays smooth across the
// gamut's surface. Between nodes the cube interpolates trilinearly; the chroma weights depend
// only on the chroma, so the pixels of a 4:2:0 block share them.
//
// Threads: immutable once baked; lookups from any number of threads.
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
  // The chroma interpolation at luma node `node` (0 ... kLumaNodes - 1).
  Vec column(const Block& b, int node) const {
    const Vec* p = b.base + node * kChromaNodes * kChromaNodes;
    return p[0] * b.w00 + p[1] * b.w01 + p[kChromaNodes] * b.w10 + p[kChromaNodes + 1] * b.w11;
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
  std::shared_ptr<Vec> nodes_;
};

}  // namespace orvella
