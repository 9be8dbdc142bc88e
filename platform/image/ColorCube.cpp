#include "platform/image/ColorCube.h"

#include <cstdlib>
#include <new>

#include "platform/image/ColorConversion.h"
#include "platform/image/RowBands.h"

namespace orvella {

void ColorCube::Free::operator()(Vec* p) const { std::free(p); }

ColorCube ColorCube::bake(const std::function<Rgb(const Rgb&)>& f) {
  constexpr std::size_t count = std::size_t{kLumaNodes} * kChromaNodes * kChromaNodes;
  auto* nodes = static_cast<Vec*>(std::aligned_alloc(alignof(Vec), count * sizeof(Vec)));
  if (!nodes) throw std::bad_alloc();
  ColorCube cube;
  cube.nodes_ = std::shared_ptr<Vec>(nodes, Free{});
  RowBands::forEach(kLumaNodes, 4, [&](int begin, int end) {
    for (int iy = begin; iy < end; ++iy) {
      Vec* out = nodes + std::size_t{static_cast<std::size_t>(iy)} * kChromaNodes * kChromaNodes;
      for (int ib = 0; ib < kChromaNodes; ++ib) {
        for (int ir = 0; ir < kChromaNodes; ++ir) {
          const Rgb c = f(ColorConversion::fromYCbCrUnclamped(static_cast<float>(iy << kLumaShift), ib * 8.0f, ir * 8.0f));
          const auto ycc = ColorConversion::toYCbCr(c);
          *out++ = Vec{ycc.y, ycc.cb, ycc.cr, 0.0f};
        }
      }
    }
  });
  return cube;
}

}  // namespace orvella
