#include "platform/image/PreviewImage.h"

#include "platform/image/ColorConversion.h"
#include "platform/image/RowBands.h"

namespace orvella {
namespace {

void storeBgra(std::uint8_t* p, const Rgb& c) {
  p[0] = ColorConversion::unitToByte(c.b);
  p[1] = ColorConversion::unitToByte(c.g);
  p[2] = ColorConversion::unitToByte(c.r);
  p[3] = 255;
}

}  // namespace

PreviewImage::PreviewImage(int width, int height, std::vector<std::uint8_t> bgra)
    : width_(width), height_(height), pixels_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bgra))) {}

PreviewImage PreviewImage::fromFrame(const PixelBuffer& frame, bool halved) {
  if (frame.format() != PixelFormat::yuv420BiPlanarVideoRange) return {};
  const int w = frame.width(), h = frame.height();
  const int cw = frame.planeWidth(1), ch = frame.planeHeight(1);
  const int outW = halved ? cw : w, outH = halved ? ch : h;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(outW) * outH * 4);
  const std::uint8_t* luma = frame.baseAddress(0);
  const std::uint8_t* chroma = frame.baseAddress(1);
  const std::size_t lumaStride = frame.bytesPerRow(0), chromaStride = frame.bytesPerRow(1);
  RowBands::forEach(outH, 16, [&](int begin, int end) {
    for (int oy = begin; oy < end; ++oy) {
      std::uint8_t* out = bgra.data() + static_cast<std::size_t>(oy) * outW * 4;
      const std::uint8_t* c = chroma + static_cast<std::size_t>(halved ? oy : oy / 2) * chromaStride;
      if (halved) {
        const std::uint8_t* y0 = luma + static_cast<std::size_t>(2 * oy) * lumaStride;
        const std::uint8_t* y1 = 2 * oy + 1 < h ? y0 + lumaStride : y0;
        for (int ox = 0; ox < outW; ++ox) {
          const int x0 = 2 * ox, x1 = x0 + 1 < w ? x0 + 1 : x0;
          const float y = (y0[x0] + y0[x1] + y1[x0] + y1[x1]) * 0.25f;
          storeBgra(out + ox * 4, ColorConversion::fromYCbCr(y, c[2 * ox], c[2 * ox + 1]));
        }
      } else {
        const std::uint8_t* yr = luma + static_cast<std::size_t>(oy) * lumaStride;
        for (int ox = 0; ox < outW; ++ox) {
          const int bx = ox / 2;
          storeBgra(out + ox * 4, ColorConversion::fromYCbCr(yr[ox], c[2 * bx], c[2 * bx + 1]));
        }
      }
    }
  });
  return PreviewImage(outW, outH, std::move(bgra));
}

}  // namespace orvella
