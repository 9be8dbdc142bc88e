#include "platform/image/PreviewImage.h"

#include "platform/image/RowBands.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Four halved pixels from two luma rows and a chroma row (8 luma bytes and 4 chroma pairs), as
// the scalar code computes them, to the bit: pairs multiplied and added in 32 bits (madd).
inline void storeHalvedFour(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* c, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  auto eight = [&](const std::uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  const __m128i sums = _mm_madd_epi16(_mm_add_epi16(eight(y0), eight(y1)), _mm_set1_epi16(1));  // four lumas each
  const __m128i term = _mm_srai_epi32(_mm_sub_epi32(_mm_madd_epi16(sums, _mm_set1_epi32(298)), _mm_set1_epi32(298 * 64)), 2);
  const __m128i chroma = _mm_sub_epi16(eight(c), _mm_set1_epi16(128));  // Cb, Cr, Cb, Cr ...
  const __m128i round = _mm_set1_epi32(128);
  auto channel = [&](short kb, short kr) {
    const __m128i t = _mm_add_epi32(_mm_madd_epi16(chroma, _mm_set_epi16(kr, kb, kr, kb, kr, kb, kr, kb)), round);
    return _mm_srai_epi32(_mm_add_epi32(term, t), 8);
  };
  const __m128i b = channel(541, 0), g = channel(-55, -136), r = channel(0, 459);
  // Limited to bytes by the saturating packs: B0..B3 R0..R3 G0..G3 A0..A3, then interleaved.
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b, r), _mm_packs_epi32(g, _mm_set1_epi32(255)));
  const __m128i x = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8)));
}
#endif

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
        int ox = 0;
#if defined(__SSE2__)
        for (; 2 * ox + 8 <= w; ox += 4) storeHalvedFour(y0 + 2 * ox, y1 + 2 * ox, c + 2 * ox, out + ox * 4);
#endif
        for (; ox < outW; ++ox) {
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
