#include "platform/image/PreviewImage.h"

#include "platform/image/RowBands.h"

namespace orvella {
namespace {

// BT.709 video range to R'G'B' bytes in 8.8 fixed point: 255/219 per luma code; chroma terms
// 1.5748, 0.187324 and 0.468124, 1.8556 times 255/224. Within one level of the float conversion.
struct ChromaTerms {
  int r, g, b;
};

ChromaTerms chromaTerms(int cb, int cr) {
  cb -= 128;
  cr -= 128;
  return {459 * cr + 128, -55 * cb - 136 * cr + 128, 541 * cb + 128};
}

std::uint8_t fixedToByte(int v) {
  v >>= 8;
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void storeBgra(std::uint8_t* p, int lumaTerm, const ChromaTerms& c) {
  p[0] = fixedToByte(lumaTerm + c.b);
  p[1] = fixedToByte(lumaTerm + c.g);
  p[2] = fixedToByte(lumaTerm + c.r);
  p[3] = 255;
}

int lumaTerm(int y) { return 298 * (y - 16); }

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
          // The mean of four lumas, its fraction kept: 298 x (sum / 4 - 16).
          const int term = (298 * (y0[x0] + y0[x1] + y1[x0] + y1[x1] - 64)) >> 2;
          storeBgra(out + ox * 4, term, chromaTerms(c[2 * ox], c[2 * ox + 1]));
        }
      } else {
        const std::uint8_t* yr = luma + static_cast<std::size_t>(oy) * lumaStride;
        for (int bx = 0; bx < cw; ++bx) {
          const ChromaTerms terms = chromaTerms(c[2 * bx], c[2 * bx + 1]);
          storeBgra(out + 8 * bx, lumaTerm(yr[2 * bx]), terms);
          if (2 * bx + 1 < w) storeBgra(out + 8 * bx + 4, lumaTerm(yr[2 * bx + 1]), terms);
        }
      }
    }
  });
  return PreviewImage(outW, outH, std::move(bgra));
}

}  // namespace orvella
