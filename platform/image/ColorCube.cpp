/*
 * Bakes a colour function into a ColorCube in two passes over worker-thread row bands. The first
 * evaluates f at 33 × 33 × 33 nodes, each node's codes turned into R'G'B' and the result back into
 * float codes, stored at [luma][Cb][Cr]. The second reads those nodes and, per Cb node, fills
 * every luma code linearly between luma nodes in 16-bit fixed point, interleaving each Cr node
 * with its upper neighbour. Both tables sit in shared pointers, so copies of a cube share them.
 */
#include "platform/image/ColorCube.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/image/ColorConversion.h"
#include "platform/image/RowBands.h"

namespace orvella {

// Memory from aligned_alloc is released with free.
void ColorCube::Free::operator()(Vec* p) const { std::free(p); }

ColorCube ColorCube::bake(const std::function<Rgb(const Rgb&)>& f) {
  constexpr std::size_t count = std::size_t{kLumaNodes} * kChromaNodes * kChromaNodes;
  // 35937 nodes of 16 bytes, aligned for the vector type.
  auto* nodes = static_cast<Vec*>(std::aligned_alloc(alignof(Vec), count * sizeof(Vec)));
  if (!nodes) throw std::bad_alloc();
  ColorCube cube;
  // Owned from here on, so a throw from f frees the nodes.
  cube.nodes_ = std::shared_ptr<Vec>(nodes, Free{});
  RowBands::forEach(kLumaNodes, 4, [&](int begin, int end) {
    for (int iy = begin; iy < end; ++iy) {
      Vec* out = nodes + std::size_t{static_cast<std::size_t>(iy)} * kChromaNodes * kChromaNodes;
      for (int ib = 0; ib < kChromaNodes; ++ib) {
        for (int ir = 0; ir < kChromaNodes; ++ir) {
          // Node codes: luma iy × 8 and chroma ib × 8, so index 32 is code 256, one past the byte
          // range.
          const Rgb c = f(ColorConversion::fromYCbCrUnclamped(static_cast<float>(iy << kLumaShift), ib * 8.0f, ir * 8.0f));
          const auto ycc = ColorConversion::toYCbCr(c);
          *out++ = Vec{ycc.y, ycc.cb, ycc.cr, 0.0f};
        }
      }
    }
  });
  cube.fixed_ = std::shared_ptr<std::int16_t[]>(new std::int16_t[std::size_t{kChromaNodes} * kFixedCbStride]);
  std::int16_t* fixed = cube.fixed_.get();
  // Each band fills only its own Cb nodes' slices of fixed.
  RowBands::forEach(kChromaNodes, 4, [&](int begin, int end) {
    constexpr std::size_t plane = std::size_t{kChromaNodes} * kChromaNodes;
    auto toFixed = [](float code) {  // rounded half away from zero
      const float v = std::clamp(code * kFixedScale, -32768.0f, 32767.0f);
      // Clamped to the int16 range first; halves round away from zero (2.5 gives 3, -2.5 gives
      // -3).
      return static_cast<std::int16_t>(v >= 0 ? v + 0.5f : v - 0.5f);
    };
    // Each chroma node's 256 codes once (Y, Cb, Cr), then side by side with its Cr neighbour's.
    std::vector<std::int16_t> codes(std::size_t{kChromaNodes} * 256 * 3);
    for (int ib = begin; ib < end; ++ib) {
      for (int ir = 0; ir < kChromaNodes; ++ir) {
        const std::size_t n = static_cast<std::size_t>(ib) * kChromaNodes + static_cast<std::size_t>(ir);
        std::int16_t* c = codes.data() + static_cast<std::size_t>(ir) * 256 * 3;
        // 32 cells of 8 codes give luma codes 0 to 255; node 256 serves only as the upper end of
        // the last cell.
        for (int cell = 0; cell < kLumaNodes - 1; ++cell) {
          const Vec lo = nodes[static_cast<std::size_t>(cell) * plane + n];
          const Vec d = nodes[static_cast<std::size_t>(cell + 1) * plane + n] - lo;
          for (int k = 0; k <= kLumaMask; ++k, c += 3) {
            // Example: cell 3 and k 5 give luma code 29, five eighths of the way from node 24 to
            // node 32.
            const Vec v = lo + d * (k * kLumaFraction);
            c[0] = toFixed(v[0]), c[1] = toFixed(v[1]), c[2] = toFixed(v[2]);
          }
        }
      }
      std::int16_t* out = fixed + static_cast<std::size_t>(ib) * kFixedCbStride;
      // Only 32 Cr entries, since entry ir pairs node ir with ir + 1 (entry 31 with node 32).
      for (int ir = 0; ir < kFixedCrNodes; ++ir) {
        const std::int16_t* a = codes.data() + static_cast<std::size_t>(ir) * 256 * 3;
        const std::int16_t* b = a + 256 * 3;
        for (int y = 0; y < 256; ++y, out += 8, a += 3, b += 3) {
          out[0] = a[0], out[1] = b[0], out[2] = a[1], out[3] = b[1], out[4] = a[2], out[5] = b[2], out[6] = out[7] = 0;
        }
      }
    }
  });
  return cube;
}

}  // namespace orvella
