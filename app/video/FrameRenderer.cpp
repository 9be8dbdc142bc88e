#include "app/video/FrameRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/video/BackgroundTreatment.h"
#include "app/video/LookChain.h"
#include "platform/image/ColorConversion.h"
#include "platform/image/ColorCube.h"
#include "platform/image/ImageContext.h"
#include "platform/image/ImageFilters.h"
#include "platform/image/Resampler.h"
#include "platform/image/RowBands.h"

namespace orvella {
namespace {

using Vec = ColorCube::Vec;
using PixelFormulas::Mat3;

struct PixelKernels;
struct Vignette;
enum class BlockValues;

// Target sizes of the blurs on the reduced grids, in grid pixels.
constexpr double kReducedSigma = 3.0;
constexpr double kReducedBokehRadius = 4.0;
constexpr int kBandRows = 8;
// The mask's hardening (maskPass()) is constant below this code and from 47 codes after it on.
constexpr int kHardeningFirst = 7;
// One code of the cube's fixed-point lookups (ColorCube::fixedCodes() weighted).
constexpr float kFixedUnit = 1.0f / (ColorCube::kFixedScale * 64);

struct Planes {
  const std::uint8_t* y;
  std::size_t yStride;
  const std::uint8_t* c;
  std::size_t cStride;
  int w, h, cw, ch;

  static Planes of(const PixelBuffer& b) {
    return {b.baseAddress(0), b.bytesPerRow(0), b.baseAddress(1), b.bytesPerRow(1),
            b.width(),        b.height(),       b.planeWidth(1),  b.planeHeight(1)};
  }
};

struct MutablePlanes {
  std::uint8_t* y;
  std::size_t yStride;
  std::uint8_t* c;
  std::size_t cStride;

  static MutablePlanes of(PixelBuffer& b) { return {b.baseAddress(0), b.bytesPerRow(0), b.baseAddress(1), b.bytesPerRow(1)}; }
};

// A row buffer of the calling worker thread, grown as needed and kept.
std::vector<float>& scratchRow(std::size_t size) {
  thread_local std::vector<float> row;
  if (row.size() < size) row.resize(size);
  return row;
}

float centredLuma(std::uint8_t y) { return (y - 16.0f) / 219.0f; }
float centredChroma(std::uint8_t c) { return (c - 128.0f) / 224.0f; }

// The colour stages of the background (tint, then brightness and saturation) are affine in
// R'G'B', hence in the centred form: out = m x (l, u, v) + offset.
struct Affine {
  Mat3 m = Mat3::identity();
  std::array<float, 3> offset{};
  bool identity = true;

  void apply(float& l, float& u, float& v) const {
    const float nl = float(m.m[0][0] * l + m.m[0][1] * u + m.m[0][2] * v) + offset[0];
    const float nu = float(m.m[1][0] * l + m.m[1][1] * u + m.m[1][2] * v) + offset[1];
    const float nv = float(m.m[2][0] * l + m.m[2][1] * u + m.m[2][2] * v) + offset[2];
    l = nl, u = nu, v = nv;
  }
};

Affine backgroundColorTransform(const BackgroundTreatment::Parameters& p) {
  Affine t;
  if (!p.tint && !p.color) return t;
  const double kr = ColorConversion::kKr, kg = ColorConversion::kKg, kb = ColorConversion::kKb;
  const std::array<double, 3> lumaRow{kr, kg, kb};
  Mat3 rgb = Mat3::identity();
  if (p.tint) {
    const double tt = p.tintIntensity;
    const std::array<double, 3> col{p.tintColor.r, p.tintColor.g, p.tintColor.b};
    Mat3 mono;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mono.m[i][j] = (i == j ? 1 - tt : 0) + tt * col[i] * lumaRow[j];
    rgb = mono * rgb;
  }
  double brightness = 0;
  if (p.color) {
    const double s = p.saturation;
    Mat3 sat;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) sat.m[i][j] = (i == j ? s : 0) + (1 - s) * lumaRow[j];
    rgb = sat * rgb;
    brightness = p.brightness;
  }
  // Centred form from R'G'B' and back.
  Mat3 toCentred{{{{kr, kg, kb},
                   {-kr / 1.8556, -kg / 1.8556, (1 - kb) / 1.8556},
                   {(1 - kr) / 1.5748, -kg / 1.5748, -kb / 1.5748}}}};
  t.m = toCentred * rgb * toCentred.inverse();
  t.offset = {static_cast<float>(brightness), 0, 0};  // an equal shift of R', G', B' moves only the luma
  t.identity = false;
  return t;
}

bool sameLook(const LookChain::Stages& a, const LookChain::Stages& b) {
  const VideoAdjustments& x = a.values;
  const VideoAdjustments& y = b.values;
  return a.temperatureAndTint == b.temperatureAndTint && a.exposure == b.exposure &&
         a.colorControls == b.colorControls && a.vibrance == b.vibrance && a.gamma == b.gamma &&
         x.temperature == y.temperature && x.tint == y.tint && x.exposureEV == y.exposureEV &&
         x.brightness == y.brightness && x.contrast == y.contrast && x.saturation == y.saturation &&
         x.vibrance == y.vibrance && x.gamma == y.gamma;
}
// The taps that reduce the per-block grid to a size (reducedBlocks()).
struct BlockReduction {
  int cw = 0, ch = 0;
  cv::Size size;
  std::optional<Resampler> rows, columns;
};

// The reduced background scaled up for the composite, in float codes, never rounded to bytes on
// the way: rounding the reduced image to whole codes and then enlarging it by ten or more drew
// contour steps into smooth backgrounds. Each reduced row is enlarged across (linearly) once;
// a frame row is then the linear mix of two of them.
struct ScaledBackground {
  int reducedCols = 0, reducedRows = 0, cw = 0, ch = 0;
  std::optional<Resampler> lumaX, lumaY, chromaX, chromaY;
  std::vector<float> lumaRows;    // per reduced row: 2 cw luma codes
  std::vector<float> chromaRows;  // per reduced row: cw (Cb, Cr) pairs

  // The reduced background's rows enlarged across for a frame's planes.
  void prepare(const PixelKernels& k, const cv::Mat& reduced, const Planes& frame);
};

// The pixel loops of a band of rows, built once for the baseline instruction set (SSE2) and once
// for AVX2 (with the same operations in the same order, no fused multiply-add: the same bytes).
struct PixelKernels {
  const char* name;
  void (*look)(const Planes&, const MutablePlanes&, std::uint8_t*, std::size_t, const ColorCube*, const Vignette&,
               const float*, int, int);
  void (*sharpen)(const std::uint8_t*, std::size_t, int, int, float, const MutablePlanes&, int, int);
  void (*reduce)(const Planes&, const std::uint8_t*, BlockValues, const BlockReduction&, cv::Mat&, int, int);
  void (*enlarge)(ScaledBackground&, const cv::Mat&, int, int);
  void (*composite)(const Planes&, const MutablePlanes&, const std::uint8_t*, const cv::Mat&, const cv::Mat&, int, int);
  void (*compositeScaled)(const Planes&, const MutablePlanes&, const std::uint8_t*, const ScaledBackground&, int, int);
  void (*harden)(std::uint8_t*, std::size_t);
};

void ScaledBackground::prepare(const PixelKernels& k, const cv::Mat& reduced, const Planes& frame) {
  if (reducedCols != reduced.cols || reducedRows != reduced.rows || cw != frame.cw || ch != frame.ch) {
    reducedCols = reduced.cols, reducedRows = reduced.rows, cw = frame.cw, ch = frame.ch;
    // The per-block grid covers 2 cw x 2 ch pixels (one more than an odd frame has).
    lumaX.emplace(reducedCols, 2 * cw);
    lumaY.emplace(reducedRows, 2 * ch);
    chromaX.emplace(reducedCols, cw);
    chromaY.emplace(reducedRows, ch);
    lumaRows.resize(static_cast<std::size_t>(reducedRows) * 2 * cw);
    chromaRows.resize(static_cast<std::size_t>(reducedRows) * 2 * cw);
  }
  RowBands::forEach(reducedRows, 4, [&](int r0, int r1) { k.enlarge(*this, reduced, r0, r1); });
}

// Reduced rows r0 ... r1 of `reduced` enlarged across into `back`'s rows.
template <bool kAvx2>
[[gnu::always_inline]] inline void enlargeBand(ScaledBackground& back, const cv::Mat& reduced, int r0, int r1) {
  for (int r = r0; r < r1; ++r) {
    const float* p = reduced.ptr<float>(r);
    float* l = back.lumaRows.data() + static_cast<std::size_t>(r) * 2 * back.cw;
    for (int x = 0; x < 2 * back.cw; ++x) {
      float v = 0;
      for (auto t = back.lumaX->begin(x); t != back.lumaX->end(x); ++t) v += t->weight * p[4 * t->index];
      l[x] = 16.0f + 219.0f * v;
    }
    float* c = back.chromaRows.data() + static_cast<std::size_t>(r) * 2 * back.cw;
    for (int x = 0; x < back.cw; ++x) {
      float u = 0, v = 0;
      for (auto t = back.chromaX->begin(x); t != back.chromaX->end(x); ++t) {
        u += t->weight * p[4 * t->index + 1];
        v += t->weight * p[4 * t->index + 2];
      }
      c[2 * x] = 128.0f + 224.0f * u;
      c[2 * x + 1] = 128.0f + 224.0f * v;
    }
  }
}

// The builds of the kernels this processor runs, the fastest last.
std::vector<const PixelKernels*> runnableKernels();
const PixelKernels& fastestKernels();

}  // namespace

struct FrameRenderer::State {
  std::optional<LookChain::Stages> bakedLook;
  ColorCube cube;
  std::vector<std::uint8_t> luma;  // the look's luma before sharpening
  std::vector<std::uint8_t> mask;  // the hardened mask at frame size
  std::vector<float> vignetteColumns;       // (x + 0.5 - w / 2)^2 per pixel
  std::vector<float> vignetteBlockColumns;  // the same at each block's centre, once per chroma byte
  BlockReduction weightedReduction, imageReduction;
  cv::Mat reduced, blurred, fill, background;
  cv::Mat spread;  // the bokeh path's person-excluded blur
  cv::Mat backLuma, backChroma;  // the background at frame size, when it is not reduced
  ScaledBackground scaled;        // the reduced background on its way to frame size
  const PixelKernels* kernels = &fastestKernels();
};

FrameRenderer::FrameRenderer() : state_(std::make_unique<State>()) {}
FrameRenderer::~FrameRenderer() = default;

std::vector<std::string> FrameRenderer::kernelBuilds() {
  std::vector<std::string> names;
  for (const PixelKernels* k : runnableKernels()) names.emplace_back(k->name);
  return names;
}

bool FrameRenderer::useKernelBuild(const std::string& name) {
  for (const PixelKernels* k : runnableKernels()) {
    if (name == k->name) {
      state_->kernels = k;
      return true;
    }
  }
  return false;
}

namespace {

// The frame as it is, its luma into `lumaOut`.
void copyPlanes(const Planes& src, const MutablePlanes& dst, std::uint8_t* lumaOut, std::size_t lumaStride) {
  for (int y = 0; y < src.h; ++y) {
    std::memcpy(lumaOut + y * lumaStride, src.y + y * src.yStride, static_cast<std::size_t>(src.w));
  }
  for (int y = 0; y < src.ch; ++y) {
    std::memcpy(dst.c + y * dst.cStride, src.c + y * src.cStride, static_cast<std::size_t>(src.cw) * 2);
  }
}

// A float code to a byte: limited to 0...255 (NaN gives 0), rounded.
[[gnu::always_inline]] inline std::uint8_t codeByte(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
}

#if defined(__SSE2__)
// Four vectors of float codes to sixteen bytes: rounded, limited to 0...255, NaN gives 0.
[[gnu::always_inline]] inline __m128i packCodes(__m128 a, __m128 b, __m128 c, __m128 d) {
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  // maxps returns its second operand when the first is NaN.
  auto q = [&](__m128 v) __attribute__((always_inline)) { return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), top), half)); };
  return _mm_packus_epi16(_mm_packs_epi32(q(a), q(b)), _mm_packs_epi32(q(c), q(d)));
}

// Sixteen bytes as four vectors of floats.
[[gnu::always_inline]] inline void widenBytes(__m128i v, __m128 out[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
  out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}
#endif

#if defined(__x86_64__)
#define ORVELLA_AVX2 __attribute__((target("avx2")))

// The AVX2 forms of the row loops: eight lanes for four, the same operations in the same order
// (no fused multiply-add), so the same bytes. Each returns how many elements it did (a multiple
// of 32); the narrower loops finish the row.

// Thirty-two bytes as four vectors of floats, in order.
ORVELLA_AVX2 inline void widenBytes32(__m256i v, __m256 out[4]) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  out[0] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo));
  out[1] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
  out[2] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi));
  out[3] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
}

// Four vectors of float codes to thirty-two bytes, as packCodes().
ORVELLA_AVX2 inline __m256i packCodes32(__m256 a, __m256 b, __m256 c, __m256 d) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  auto q = [&](__m256 v) ORVELLA_AVX2 {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_max_ps(v, zero), top), half));
  };
  // The packs work within each 128-bit half: put the 32-bit groups back in order.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q(a), q(b)), _mm256_packs_epi32(q(c), q(d)));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// lookFullBlockRows()' luma row: the cube's fixed-point lookups as codes, or the luma itself
// without a cube, then the vignette.
template <bool kCube, bool kVignette>
ORVELLA_AVX2 int lookLumaRow32(const std::uint8_t* sy, std::uint8_t* dy, const std::int32_t* fixed,
                               const float* columns, float scale, float rowT, int w) {
  const __m256 sixteen = _mm256_set1_ps(16.0f), one = _mm256_set1_ps(1.0f);
  const __m256 scaleV = _mm256_set1_ps(scale), rowV = _mm256_set1_ps(rowT), zero = _mm256_setzero_ps();
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    __m256 l[4];
    if constexpr (kCube) {
      const __m256 unit = _mm256_set1_ps(kFixedUnit);
      for (int k = 0; k < 4; ++k) {
        l[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fixed + x + 8 * k))), unit);
      }
    } else {
      widenBytes32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sy + x)), l);
    }
    if constexpr (kVignette) {
      for (int k = 0; k < 4; ++k) {
        const __m256 cols = _mm256_loadu_ps(columns + x + 8 * k);
        const __m256 f = _mm256_max_ps(_mm256_sub_ps(one, _mm256_mul_ps(scaleV, _mm256_add_ps(cols, rowV))), zero);
        l[k] = _mm256_add_ps(sixteen, _mm256_mul_ps(_mm256_sub_ps(l[k], sixteen), f));
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dy + x), packCodes32(l[0], l[1], l[2], l[3]));
  }
  return x;
}

// sharpenBand()'s loop: `col` holds the 5-tap column sums, with two repeated at either end.
ORVELLA_AVX2 int sharpenRow32(const std::uint8_t* c, const std::uint16_t* col, float amount, std::uint8_t* out, int w) {
  const __m256 s = _mm256_set1_ps(amount), inv = _mm256_set1_ps(1.0f / 256);
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    __m256 l[4], b[4];
    widenBytes32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x)), l);
    for (int half = 0; half < 2; ++half) {
      auto at = [&](int dx) ORVELLA_AVX2 {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x + 16 * half + dx));
      };
      const __m256i sum = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_add_epi16(at(-2), at(2)), _mm256_slli_epi16(_mm256_add_epi16(at(-1), at(1)), 2)),
          _mm256_add_epi16(_mm256_slli_epi16(at(0), 2), _mm256_slli_epi16(at(0), 1)));
      b[2 * half] = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(sum)));
      b[2 * half + 1] = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(sum, 1)));
    }
    for (int k = 0; k < 4; ++k) {
      l[k] = _mm256_add_ps(l[k], _mm256_mul_ps(s, _mm256_sub_ps(l[k], _mm256_mul_ps(b[k], inv))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packCodes32(l[0], l[1], l[2], l[3]));
  }
  return x;
}

// vignetteChroma()'s loop.
ORVELLA_AVX2 int vignetteChroma32(float* chroma, const float* pairColumns, float scale, float rowCentre, int n) {
  const __m256 centre = _mm256_set1_ps(128.0f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 scaleV = _mm256_set1_ps(scale), rowV = _mm256_set1_ps(rowCentre);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 f = _mm256_max_ps(_mm256_sub_ps(one, _mm256_mul_ps(scaleV, _mm256_add_ps(_mm256_loadu_ps(pairColumns + x), rowV))), zero);
    _mm256_storeu_ps(chroma + x, _mm256_add_ps(centre, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(chroma + x), centre), f)));
  }
  return x;
}

// storeCodes()' loop.
ORVELLA_AVX2 int storeCodes32(const float* v, std::uint8_t* out, int n) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i bytes = packCodes32(_mm256_loadu_ps(v + x), _mm256_loadu_ps(v + x + 8), _mm256_loadu_ps(v + x + 16),
                                      _mm256_loadu_ps(v + x + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
  }
  return x;
}

// blendMixedRow()'s loop.
ORVELLA_AVX2 int blendMixedRow32(const std::uint8_t* frame, const float* row0, float a0, const float* row1, float a1,
                                 const std::uint8_t* mask, std::uint8_t* out, int n) {
  const __m256 inv = _mm256_set1_ps(1.0f / 255), w0 = _mm256_set1_ps(a0), w1 = _mm256_set1_ps(a1);
  const bool inPlace = out == frame;
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + x));
    if (inPlace && _mm256_movemask_epi8(_mm256_cmpeq_epi8(mv, _mm256_set1_epi8(-1))) == -1) continue;
    __m256 f[4], m[4];
    widenBytes32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + x)), f);
    widenBytes32(mv, m);
    for (int k = 0; k < 4; ++k) {
      const __m256 b = _mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(row0 + x + 8 * k)),
                                     _mm256_mul_ps(w1, _mm256_loadu_ps(row1 + x + 8 * k)));
      f[k] = _mm256_add_ps(b, _mm256_mul_ps(_mm256_sub_ps(f[k], b), _mm256_mul_ps(m[k], inv)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packCodes32(f[0], f[1], f[2], f[3]));
  }
  return x;
}

// hardenBand()'s loop: codes through the 48 table entries from `window` on, codes before them
// as the first, after them as the last.
ORVELLA_AVX2 std::size_t hardenRow32(std::uint8_t* mask, std::size_t n, const std::uint8_t* window) {
  auto part = [&](int k) ORVELLA_AVX2 {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * k)));
  };
  const __m256i t0 = part(0), t1 = part(1), t2 = part(2);
  const __m256i first = _mm256_set1_epi8(static_cast<char>(kHardeningFirst)), last = _mm256_set1_epi8(47);
  const __m256i fifteen = _mm256_set1_epi8(15), thirtyOne = _mm256_set1_epi8(31);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
    // 0 ... 47: below 128, so the signed compares and the shuffles' index bits hold.
    const __m256i idx = _mm256_min_epu8(_mm256_subs_epu8(v, first), last);
    __m256i r = _mm256_shuffle_epi8(t0, idx);
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t1, idx), _mm256_cmpgt_epi8(idx, fifteen));
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t2, idx), _mm256_cmpgt_epi8(idx, thirtyOne));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), r);
  }
  return i;
}
#endif

// Float codes to bytes: rounded, limited to 0...255, NaN gives 0.
template <bool kAvx2>
[[gnu::always_inline]] inline void storeCodes(const float* v, std::uint8_t* out, int n) {
  int x = 0;
#if defined(__x86_64__)
  if constexpr (kAvx2) x = storeCodes32(v, out, n);
#endif
#if defined(__SSE2__)
  for (; x + 16 <= n; x += 16) {
    const __m128i bytes = packCodes(_mm_loadu_ps(v + x), _mm_loadu_ps(v + x + 4), _mm_loadu_ps(v + x + 8),
                                    _mm_loadu_ps(v + x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
  }
#endif
  for (; x < n; ++x) out[x] = codeByte(v[x]);
}

// The vignette's factor for each chroma byte of a row of whole blocks (at the block's centre: it
// varies slowly), applied to the block's chroma codes.
template <bool kAvx2>
[[gnu::always_inline]] inline void vignetteChroma(float* chroma, const float* pairColumns, float scale, float rowCentre,
                                                  int n) {
  int x = 0;
#if defined(__x86_64__)
  if constexpr (kAvx2) x = vignetteChroma32(chroma, pairColumns, scale, rowCentre, n);
#endif
#if defined(__SSE2__)
  const __m128 centre = _mm_set1_ps(128.0f), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 scaleV = _mm_set1_ps(scale), rowV = _mm_set1_ps(rowCentre);
  for (; x + 4 <= n; x += 4) {
    const __m128 f = _mm_max_ps(_mm_sub_ps(one, _mm_mul_ps(scaleV, _mm_add_ps(_mm_loadu_ps(pairColumns + x), rowV))), zero);
    _mm_storeu_ps(chroma + x, _mm_add_ps(centre, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(chroma + x), centre), f)));
  }
#endif
  for (; x < n; ++x) {
    const float f = std::max(0.0f, 1.0f - scale * (pairColumns[x] + rowCentre));
    chroma[x] = 128.0f + (chroma[x] - 128.0f) * f;
  }
}

struct Vignette {
  const float* columns;  // (x + 0.5 - w / 2)^2
  float scale;           // intensity x 4 / (radius^2 x half-diagonal^2)
};

// One 4:2:0 block of up to 2 x 2 pixels through the cube and the vignette: the blocks an odd width
// or height cuts (whole blocks take lookFullBlockRows).
template <bool kCube, bool kVignette>
[[gnu::always_inline]] inline void lookBlock(const ColorCube* cube, const std::uint8_t* const* sy, std::uint8_t* const* dy, int x0, int rows,
                      int cols, std::uint8_t cb, std::uint8_t cr, const Vignette& vig, const float* rowTerm,
                      std::uint8_t* dc) {
  const Vec offset{16.0f, 128.0f, 128.0f, 0.0f};
  Vec sum{0, 0, 0, 0};
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cols; ++k) {
      const int x = x0 + k;
      const std::uint8_t y = sy[r][x];
      Vec v;
      if constexpr (kCube) {
        const auto f = cube->lookupFixed(y, cb, cr);
        v = Vec{float(f[0]), float(f[1]), float(f[2]), 0.0f} * kFixedUnit;
      } else {
        v = Vec{float(y), float(cb), float(cr), 0.0f};
      }
      if constexpr (kVignette) {
        const float f = std::max(0.0f, 1.0f - vig.scale * (vig.columns[x] + rowTerm[r]));
        v = offset + (v - offset) * f;
      }
      dy[r][x] = codeByte(v[0]);
      sum += v;
    }
  }
  const float n = 1.0f / static_cast<float>(rows * cols);
  dc[0] = codeByte(sum[1] * n);
  dc[1] = codeByte(sum[2] * n);
}

// An integer row buffer of the calling worker thread, grown as needed and kept.
std::vector<std::int32_t>& scratchInts(std::size_t size) {
  thread_local std::vector<std::int32_t> row;
  if (row.size() < size) row.resize(size);
  return row;
}

// Rows of whole 2 x 2 blocks in two steps. Per block: each pixel through the cube's fixed-point
// form (two 16-bit multiply-adds, no branch on how many luma cells the block spans), the block's
// chroma the sum of its four pixels'. Per row (vectors): the codes as floats, the vignette, the
// bytes.
template <bool kAvx2, bool kCube, bool kVignette>
[[gnu::always_inline]] inline void lookFullBlockRows(const ColorCube* cube, const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d0,
                       std::uint8_t* d1, const std::uint8_t* c, std::uint8_t* dc, int blocks, const Vignette& vig,
                       const float* blockColumns, const float* rowTerm) {
  const int w = 2 * blocks;
  float* chroma = scratchRow(static_cast<std::size_t>(w)).data();
  std::int32_t* fixed0 = scratchInts(static_cast<std::size_t>(w) * 3).data();
  std::int32_t* fixed1 = fixed0 + w;
  std::int32_t* fixedChroma = fixed1 + w;
  const float rowCentre = kVignette ? (rowTerm[0] + rowTerm[1]) * 0.5f : 0.0f;
  if constexpr (kCube) {
    for (int bx = 0; bx < blocks; ++bx) {
      const int x = 2 * bx;
      const std::uint8_t cb = c[x], cr = c[x + 1];
      const std::int16_t* codes = cube->fixedCodes(cb, cr);
      std::int32_t lower, upper;
      ColorCube::fixedWeights(cb, cr, lower, upper);
#if defined(__SSE2__)
      const __m128i wl = _mm_set1_epi32(lower), wu = _mm_set1_epi32(upper);
      auto pixel = [&](std::uint8_t y) __attribute__((always_inline)) {
        const std::int16_t* q = codes + 8 * std::size_t{y};
        return _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), wl),
                             _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + ColorCube::kFixedCbStride)), wu));
      };
      const __m128i v0 = pixel(s0[x]), v1 = pixel(s0[x + 1]), v2 = pixel(s1[x]), v3 = pixel(s1[x + 1]);
      fixed0[x] = _mm_cvtsi128_si32(v0), fixed0[x + 1] = _mm_cvtsi128_si32(v1);
      fixed1[x] = _mm_cvtsi128_si32(v2), fixed1[x + 1] = _mm_cvtsi128_si32(v3);
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(v0, v1), _mm_add_epi32(v2, v3));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(fixedChroma + x), _mm_srli_si128(sum, 4));
#else
      const std::uint8_t ys[4] = {s0[x], s0[x + 1], s1[x], s1[x + 1]};
      std::int32_t* outs[4] = {fixed0 + x, fixed0 + x + 1, fixed1 + x, fixed1 + x + 1};
      fixedChroma[x] = fixedChroma[x + 1] = 0;
      for (int k = 0; k < 4; ++k) {
        const auto v = cube->lookupFixed(ys[k], cb, cr);
        *outs[k] = v[0], fixedChroma[x] += v[1], fixedChroma[x + 1] += v[2];
      }
#endif
    }
    // The mean of four lookups.
    for (int x = 0; x < w; ++x) chroma[x] = static_cast<float>(fixedChroma[x]) * (kFixedUnit * 0.25f);
  } else {
    for (int x = 0; x < w; ++x) chroma[x] = c[x];
  }
  if constexpr (kVignette) vignetteChroma<kAvx2>(chroma, blockColumns, vig.scale, rowCentre, w);
  storeCodes<kAvx2>(chroma, dc, w);
  for (int r = 0; r < 2; ++r) {
    const std::uint8_t* sy = r ? s1 : s0;
    std::uint8_t* dy = r ? d1 : d0;
    const std::int32_t* fixed = r ? fixed1 : fixed0;
    const float rowT = rowTerm[r];
    int x = 0;
#if defined(__x86_64__)
    if constexpr (kAvx2) x = lookLumaRow32<kCube, kVignette>(sy, dy, fixed, vig.columns, vig.scale, rowT, w);
#endif
#if defined(__SSE2__)
    const __m128 sixteen = _mm_set1_ps(16.0f), one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(vig.scale), rowV = _mm_set1_ps(rowT), zero = _mm_setzero_ps();
    for (; x + 16 <= w; x += 16) {
      __m128 l[4];
      if constexpr (kCube) {
        for (int k = 0; k < 4; ++k) {
          l[k] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fixed + x + 4 * k))),
                            _mm_set1_ps(kFixedUnit));
        }
      } else {
        widenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sy + x)), l);
      }
      if constexpr (kVignette) {
        for (int k = 0; k < 4; ++k) {
          const __m128 cols = _mm_loadu_ps(vig.columns + x + 4 * k);
          const __m128 f = _mm_max_ps(_mm_sub_ps(one, _mm_mul_ps(scale, _mm_add_ps(cols, rowV))), zero);
          l[k] = _mm_add_ps(sixteen, _mm_mul_ps(_mm_sub_ps(l[k], sixteen), f));
        }
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dy + x), packCodes(l[0], l[1], l[2], l[3]));
    }
#endif
    for (; x < w; ++x) {
      float l;
      if constexpr (kCube) {
        l = static_cast<float>(fixed[x]) * kFixedUnit;
      } else {
        l = sy[x];
      }
      if constexpr (kVignette) {
        const float f = 1.0f - vig.scale * (vig.columns[x] + rowT);
        l = 16.0f + (l - 16.0f) * (f > 0.0f ? f : 0.0f);
      }
      dy[x] = codeByte(l);
    }
  }
}

template <bool kAvx2, bool kCube, bool kVignette>
[[gnu::always_inline]] inline void lookRows(const Planes& src, const MutablePlanes& dst, std::uint8_t* lumaOut, std::size_t lumaStride,
              const ColorCube* cube, const Vignette& vig, const float* blockColumns, int b0, int b1) {
  const float cy = src.h / 2.0f;
  for (int by = b0; by < b1; ++by) {
    const int y0 = 2 * by, rows = std::min(2, src.h - y0);
    const std::uint8_t* c = src.c + static_cast<std::size_t>(by) * src.cStride;
    std::uint8_t* dc = dst.c + static_cast<std::size_t>(by) * dst.cStride;
    const std::uint8_t* sy[2] = {src.y + static_cast<std::size_t>(y0) * src.yStride,
                                 src.y + static_cast<std::size_t>(y0 + rows - 1) * src.yStride};
    std::uint8_t* dy[2] = {lumaOut + static_cast<std::size_t>(y0) * lumaStride,
                           lumaOut + static_cast<std::size_t>(y0 + rows - 1) * lumaStride};
    float rowTerm[2] = {0, 0};
    for (int r = 0; r < rows; ++r) {
      const float d = y0 + r + 0.5f - cy;
      rowTerm[r] = d * d;
    }
    int bx = 0;
    if (rows == 2) {
      bx = src.w / 2;
      lookFullBlockRows<kAvx2, kCube, kVignette>(cube, sy[0], sy[1], dy[0], dy[1], c, dc, bx, vig, blockColumns, rowTerm);
    }
    for (; bx < src.cw; ++bx) {  // blocks cut by an odd width or height
      const int x0 = 2 * bx;
      lookBlock<kCube, kVignette>(cube, sy, dy, x0, rows, std::min(2, src.w - x0), c[2 * bx], c[2 * bx + 1], vig,
                                  rowTerm, dc + 2 * bx);
    }
  }
}

// Look stages 1-5 (the cube, when given) and the vignette (when given), from `src` into the
// output's chroma and `lumaOut`.
template <bool kAvx2>
[[gnu::always_inline]] inline void lookBand(const Planes& src, const MutablePlanes& dst, std::uint8_t* lumaOut,
                                            std::size_t lumaStride, const ColorCube* cube, const Vignette& vig,
                                            const float* blockColumns, int b0, int b1) {
  if (cube && vig.columns) {
    lookRows<kAvx2, true, true>(src, dst, lumaOut, lumaStride, cube, vig, blockColumns, b0, b1);
  } else if (cube) {
    lookRows<kAvx2, true, false>(src, dst, lumaOut, lumaStride, cube, vig, blockColumns, b0, b1);
  } else {
    lookRows<kAvx2, false, true>(src, dst, lumaOut, lumaStride, cube, vig, blockColumns, b0, b1);
  }
}

void lookPass(const PixelKernels& k, const Planes& src, const MutablePlanes& dst, std::uint8_t* lumaOut,
              std::size_t lumaStride, const ColorCube* cube, const Vignette* vignette, const float* blockColumns) {
  const Vignette vig = vignette ? *vignette : Vignette{nullptr, 0};
  RowBands::forEach(src.ch, kBandRows, [&](int b0, int b1) {
    k.look(src, dst, lumaOut, lumaStride, cube, vig, blockColumns, b0, b1);
  });
}

// The column sums of sharpenBand(), a row of the calling thread.
std::vector<std::uint16_t>& sharpenColumn() {
  thread_local std::vector<std::uint16_t> column;
  return column;
}

// Luminance sharpening: l + s (l - B(l)), B the 5 x 5 binomial blur with the edges repeated.
template <bool kAvx2>
[[gnu::always_inline]] inline void sharpenBand(const std::uint8_t* luma, std::size_t stride, int w, int h,
                                               float amount, const MutablePlanes& dst, int r0, int r1) {
  std::vector<std::uint16_t>& column = sharpenColumn();
  if (column.size() < static_cast<std::size_t>(w) + 4) column.resize(static_cast<std::size_t>(w) + 4);
  std::uint16_t* col = column.data() + 2;
  for (int y = r0; y < r1; ++y) {
    const std::uint8_t* rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = luma + static_cast<std::size_t>(std::clamp(y + k - 2, 0, h - 1)) * stride;
    const std::uint8_t *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3], *e = rows[4];
    for (int x = 0; x < w; ++x) {
      col[x] = static_cast<std::uint16_t>(a[x] + e[x] + 4 * (b[x] + d[x]) + 6 * c[x]);
    }
    col[-2] = col[-1] = col[0];
    col[w] = col[w + 1] = col[w - 1];
    std::uint8_t* out = dst.y + static_cast<std::size_t>(y) * dst.yStride;
    int x = 0;
#if defined(__x86_64__)
    if constexpr (kAvx2) x = sharpenRow32(c, col, amount, out, w);
#endif
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(amount), inv = _mm_set1_ps(1.0f / 256);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
      __m128 l[4], b[4];
      widenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x)), l);
      for (int half = 0; half < 2; ++half) {
        auto at = [&](int dx) __attribute__((always_inline)) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + x + 8 * half + dx)); };
        // At most 16 x 16 x 255 = 65280: the sums fit sixteen bits.
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(at(-2), at(2)), _mm_slli_epi16(_mm_add_epi16(at(-1), at(1)), 2)),
            _mm_add_epi16(_mm_slli_epi16(at(0), 2), _mm_slli_epi16(at(0), 1)));
        b[2 * half] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(sum, zero));
        b[2 * half + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(sum, zero));
      }
      for (int k = 0; k < 4; ++k) l[k] = _mm_add_ps(l[k], _mm_mul_ps(s, _mm_sub_ps(l[k], _mm_mul_ps(b[k], inv))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packCodes(l[0], l[1], l[2], l[3]));
    }
#endif
    for (; x < w; ++x) {
      const std::uint16_t blurred = static_cast<std::uint16_t>(col[x - 2] + col[x + 2] + 4 * (col[x - 1] + col[x + 1]) + 6 * col[x]);
      const float l = c[x];
      out[x] = codeByte(l + amount * (l - blurred * (1.0f / 256)));
    }
  }
}

void sharpenPass(const PixelKernels& k, const std::uint8_t* luma, std::size_t stride, int w, int h, float sharpness,
                 const MutablePlanes& dst) {
  RowBands::forEach(h, kBandRows * 2, [&](int r0, int r1) { k.sharpen(luma, stride, w, h, sharpness, dst, r0, r1); });
}

// Resizes as Image::scaled does: linear when enlarging, area average when shrinking, per axis.
void resizeAxes(const cv::Mat& src, cv::Mat& dst, cv::Size size, cv::Mat& work) {
  auto mode = [](int from, int to) { return to >= from ? cv::INTER_LINEAR : cv::INTER_AREA; };
  const int mx = mode(src.cols, size.width), my = mode(src.rows, size.height);
  if (mx == my) {
    cv::resize(src, dst, size, 0, 0, mx);
  } else {
    cv::resize(src, work, cv::Size(size.width, src.rows), 0, 0, mx);
    cv::resize(work, dst, size, 0, 0, my);
  }
}

// The raw mask scaled to the frame and hardened: 0.03 and below give 0, 0.18 and above 255.
void maskPass(const PixelKernels& k, const PixelBuffer& raw, int w, int h, cv::Mat& work, std::uint8_t* mask) {
  const cv::Mat src(raw.height(), raw.width(), CV_8UC1, const_cast<std::uint8_t*>(raw.baseAddress(0)),
                    raw.bytesPerRow(0));
  cv::Mat out(h, w, CV_8UC1, mask, static_cast<std::size_t>(w));
  resizeAxes(src, out, cv::Size(w, h), work);
  k.harden(mask, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

// Per 4:2:0 block of the processed frame, from each pixel's background weight w = 1 - m: the
// block weighted, (mean l w, u mean w, v mean w, mean w), or the block itself, (mean l, u, v,
// mean m). Whole blocks sum in integers (every block of an even-sized frame).
enum class BlockValues { weighted, image };

[[gnu::always_inline]] inline void blockRow(const Planes& frame, const std::uint8_t* mask, int by, BlockValues kind, float* out) {
  const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
  const std::uint8_t* c = frame.c + static_cast<std::size_t>(by) * frame.cStride;
  const std::uint8_t* l0 = frame.y + static_cast<std::size_t>(y0) * frame.yStride;
  const std::uint8_t* l1 = frame.y + static_cast<std::size_t>(y0 + rows - 1) * frame.yStride;
  const std::uint8_t* m0 = mask + static_cast<std::size_t>(y0) * frame.w;
  const std::uint8_t* m1 = mask + static_cast<std::size_t>(y0 + rows - 1) * frame.w;
  int bx = 0;
#if defined(__SSE2__)
  // Four whole blocks at a time: the pixel pairs' products and sums in 32 bits (madd), then
  // floats, turned from four vectors of one component into four blocks.
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), ones = _mm_set1_epi16(1);
  const __m128i evens = _mm_set_epi16(0, 1, 0, 1, 0, 1, 0, 1), odds = _mm_set_epi16(1, 0, 1, 0, 1, 0, 1, 0);
  auto eight = [&](const std::uint8_t* p) __attribute__((always_inline)) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  for (; 2 * bx + 8 <= frame.w; bx += 4) {
    const __m128i l0v = eight(l0 + 2 * bx), l1v = eight(l1 + 2 * bx);
    const __m128i w0 = _mm_sub_epi16(full, eight(m0 + 2 * bx)), w1 = _mm_sub_epi16(full, eight(m1 + 2 * bx));
    const __m128i wsum = _mm_add_epi32(_mm_madd_epi16(w0, ones), _mm_madd_epi16(w1, ones));
    const __m128 wMean = _mm_mul_ps(_mm_cvtepi32_ps(wsum), _mm_set1_ps(1.0f / (4 * 255)));
    const __m128i cv = eight(c + 2 * bx);
    // As centredChroma(), to the bit.
    const __m128 centre = _mm_set1_ps(128.0f), range = _mm_set1_ps(224.0f);
    const __m128 u = _mm_div_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_madd_epi16(cv, evens)), centre), range);
    const __m128 v = _mm_div_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_madd_epi16(cv, odds)), centre), range);
    __m128 q0, q1, q2, q3;
    if (kind == BlockValues::weighted) {
      const __m128i ywsum = _mm_add_epi32(_mm_madd_epi16(l0v, w0), _mm_madd_epi16(l1v, w1));
      q0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(ywsum, _mm_slli_epi32(wsum, 4))),
                      _mm_set1_ps(1.0f / (4 * 255 * 219)));
      q1 = _mm_mul_ps(u, wMean), q2 = _mm_mul_ps(v, wMean), q3 = wMean;
    } else {
      const __m128i lsum = _mm_add_epi32(_mm_madd_epi16(l0v, ones), _mm_madd_epi16(l1v, ones));
      q0 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(lsum), _mm_set1_ps(0.25f)), _mm_set1_ps(16.0f)),
                      _mm_set1_ps(1.0f / 219));
      q1 = u, q2 = v, q3 = _mm_sub_ps(_mm_set1_ps(1.0f), wMean);
    }
    _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
    float* q = out + 4 * bx;
    _mm_storeu_ps(q, q0), _mm_storeu_ps(q + 4, q1), _mm_storeu_ps(q + 8, q2), _mm_storeu_ps(q + 12, q3);
  }
#endif
  for (; bx < frame.cw; ++bx) {
    const int x0 = 2 * bx, x1 = std::min(x0 + 1, frame.w - 1);
    // An edge block counts its last column or row twice: the same mean.
    const int w00 = 255 - m0[x0], w01 = 255 - m0[x1], w10 = 255 - m1[x0], w11 = 255 - m1[x1];
    const int wsum = w00 + w01 + w10 + w11;
    const float wMean = static_cast<float>(wsum) * (1.0f / (4 * 255));
    const float u = centredChroma(c[2 * bx]), v = centredChroma(c[2 * bx + 1]);
    float* q = out + 4 * bx;
    if (kind == BlockValues::weighted) {
      const int ywsum = l0[x0] * w00 + l0[x1] * w01 + l1[x0] * w10 + l1[x1] * w11;
      q[0] = static_cast<float>(ywsum - 16 * wsum) * (1.0f / (4 * 255 * 219));
      q[1] = u * wMean, q[2] = v * wMean, q[3] = wMean;
    } else {
      q[0] = (static_cast<float>(l0[x0] + l0[x1] + l1[x0] + l1[x1]) * 0.25f - 16.0f) * (1.0f / 219);
      q[1] = u, q[2] = v, q[3] = 1.0f - wMean;
    }
  }
}

// The per-block image of `kind` averaged over areas down to `size` (as resizing it with
// INTER_AREA), made row by row without the per-block image itself: each reduced row sums the
// block rows it covers, then the columns.
// The rows of a block row and their sums of reducedBand(), of the calling thread.
std::pair<std::vector<float>, std::vector<float>>& reductionRows() {
  thread_local std::pair<std::vector<float>, std::vector<float>> rows;
  return rows;
}

// Reduced rows r0 ... r1 of reducedBlocks().
template <bool kAvx2>
[[gnu::always_inline]] inline void reducedBand(const Planes& frame, const std::uint8_t* mask, BlockValues kind,
                                               const BlockReduction& reduction, cv::Mat& out, int r0, int r1) {
  const cv::Size size = reduction.size;
  std::vector<float>& block = reductionRows().first;
  std::vector<float>& sum = reductionRows().second;
  const std::size_t n = static_cast<std::size_t>(frame.cw) * 4;
  if (block.size() < n) block.resize(n), sum.resize(n);
  int blockRowHeld = -1;
  for (int r = r0; r < r1; ++r) {
    std::fill(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    for (auto t = reduction.rows->begin(r); t != reduction.rows->end(r); ++t) {
      if (t->index != blockRowHeld) blockRow(frame, mask, t->index, kind, block.data()), blockRowHeld = t->index;
      const float wy = t->weight;
      for (std::size_t i = 0; i < n; ++i) sum[i] += wy * block[i];
    }
    float* o = out.ptr<float>(r);
    for (int x = 0; x < size.width; ++x, o += 4) {
      float q[4] = {0, 0, 0, 0};
      for (auto t = reduction.columns->begin(x); t != reduction.columns->end(x); ++t) {
        const float* b = sum.data() + 4 * static_cast<std::size_t>(t->index);
        for (int k = 0; k < 4; ++k) q[k] += t->weight * b[k];
      }
      for (int k = 0; k < 4; ++k) o[k] = q[k];
    }
  }
}

void reducedBlocks(const PixelKernels& k, const Planes& frame, const std::uint8_t* mask, BlockValues kind,
                   cv::Size size, BlockReduction& reduction, cv::Mat& out) {
  if (reduction.cw != frame.cw || reduction.ch != frame.ch || reduction.size != size) {
    reduction.cw = frame.cw, reduction.ch = frame.ch, reduction.size = size;
    reduction.rows.emplace(frame.ch, size.height);
    reduction.columns.emplace(frame.cw, size.width);
  }
  out.create(size, CV_32FC4);
  RowBands::forEach(size.height, 2, [&](int r0, int r1) { k.reduce(frame, mask, kind, reduction, out, r0, r1); });
}

cv::Size reducedSize(int w, int h, int cw, int ch, double factor) {
  const double f = std::max(1.0, factor);
  return {std::clamp(static_cast<int>(std::lround(w / f)), 1, cw), std::clamp(static_cast<int>(std::lround(h / f)), 1, ch)};
}

void resizeTo(const cv::Mat& src, cv::Mat& dst, cv::Size size, int interpolation) {
  if (src.size() == size) {
    src.copyTo(dst);
  } else {
    cv::resize(src, dst, size, 0, 0, interpolation);
  }
}

// The person-excluded blur of the reduced weighted blocks: blur(colour x w) / blur(w), zero where
// no weight reaches.
void excludedBlur(const cv::Mat& reducedWeighted, double sigmaX, double sigmaY, cv::Mat& out) {
  cv::GaussianBlur(reducedWeighted, out, cv::Size(0, 0), std::max(sigmaX, 1e-3), std::max(sigmaY, 1e-3), cv::BORDER_REPLICATE);
  for (int y = 0; y < out.rows; ++y) {
    float* p = out.ptr<float>(y);
    for (int x = 0; x < out.cols; ++x, p += 4) {
      const float k = p[3] > 1e-6f ? 1.0f / p[3] : 0.0f;
      // The average, limited to the gamut as the colour clamp of the blur does.
      const Rgb c = ColorConversion::fromYCbCr(16.0f + 219.0f * p[0] * k, 128.0f + 224.0f * p[1] * k,
                                               128.0f + 224.0f * p[2] * k);
      const auto ycc = ColorConversion::toYCbCr(c);
      p[0] = (ycc.y - 16.0f) / 219.0f, p[1] = (ycc.cb - 128.0f) / 224.0f, p[2] = (ycc.cr - 128.0f) / 224.0f, p[3] = 1;
    }
  }
}

// out = back + (frame - back) x mask / 255, element by element (in place when out is frame).
[[gnu::always_inline]] inline void blendRow(const std::uint8_t* frame, const std::uint8_t* back, const std::uint8_t* mask, std::uint8_t* out, int n) {
  int x = 0;
#if defined(__SSE2__)
  const __m128 inv = _mm_set1_ps(1.0f / 255);
  for (; x + 16 <= n; x += 16) {
    __m128 f[4], b[4], m[4];
    widenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + x)), f);
    widenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(back + x)), b);
    widenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x)), m);
    for (int k = 0; k < 4; ++k) f[k] = _mm_add_ps(b[k], _mm_mul_ps(_mm_sub_ps(f[k], b[k]), _mm_mul_ps(m[k], inv)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packCodes(f[0], f[1], f[2], f[3]));
  }
#endif
  for (; x < n; ++x) out[x] = codeByte(back[x] + (frame[x] - back[x]) * (mask[x] * (1.0f / 255)));
}

// The background at frame size when it is the frame itself through the colour transform: each
// pixel's luma with its block's chroma, each block's chroma with the block's mean luma.
void transformedFramePass(const Planes& frame, const Affine& color, cv::Mat& luma, cv::Mat& chroma) {
  luma.create(2 * frame.ch, 2 * frame.cw, CV_8UC1);
  chroma.create(frame.ch, frame.cw, CV_8UC2);
  RowBands::forEach(frame.ch, kBandRows, [&](int b0, int b1) {
    for (int by = b0; by < b1; ++by) {
      const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
      const std::uint8_t* c = frame.c + static_cast<std::size_t>(by) * frame.cStride;
      std::uint8_t* bc = chroma.ptr<std::uint8_t>(by);
      for (int bx = 0; bx < frame.cw; ++bx) {
        const int x0 = 2 * bx, cols = std::min(2, frame.w - x0);
        float sum = 0;
        for (int r = 0; r < rows; ++r) {
          const std::uint8_t* yr = frame.y + static_cast<std::size_t>(y0 + r) * frame.yStride;
          std::uint8_t* br = luma.ptr<std::uint8_t>(y0 + r);
          for (int k = 0; k < cols; ++k) {
            float l = centredLuma(yr[x0 + k]), u = centredChroma(c[2 * bx]), v = centredChroma(c[2 * bx + 1]);
            sum += l;
            color.apply(l, u, v);
            br[x0 + k] = codeByte(16.0f + 219.0f * l);
          }
        }
        float l = sum / static_cast<float>(rows * cols), u = centredChroma(c[2 * bx]), v = centredChroma(c[2 * bx + 1]);
        color.apply(l, u, v);
        bc[2 * bx] = codeByte(128.0f + 224.0f * u);
        bc[2 * bx + 1] = codeByte(128.0f + 224.0f * v);
      }
    }
  });
}

// out = back + (frame - back) x mask / 255 with the background row mixed from two enlarged rows:
// back = a0 x row0 + a1 x row1 (in place when out is frame: then a stretch wholly inside the person,
// mask 255, is the frame already and is left as it is).
template <bool kAvx2>
[[gnu::always_inline]] inline void blendMixedRow(const std::uint8_t* frame, const float* row0, float a0, const float* row1,
                                                 float a1, const std::uint8_t* mask, std::uint8_t* out, int n) {
  int x = 0;
#if defined(__x86_64__)
  if constexpr (kAvx2) x = blendMixedRow32(frame, row0, a0, row1, a1, mask, out, n);
#endif
#if defined(__SSE2__)
  const __m128 inv = _mm_set1_ps(1.0f / 255), w0 = _mm_set1_ps(a0), w1 = _mm_set1_ps(a1);
  const bool inPlace = out == frame;
  for (; x + 16 <= n; x += 16) {
    const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x));
    if (inPlace && _mm_movemask_epi8(_mm_cmpeq_epi8(mv, _mm_set1_epi8(-1))) == 0xffff) continue;
    __m128 f[4], m[4];
    widenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + x)), f);
    widenBytes(mv, m);
    for (int k = 0; k < 4; ++k) {
      const __m128 b = _mm_add_ps(_mm_mul_ps(w0, _mm_loadu_ps(row0 + x + 4 * k)), _mm_mul_ps(w1, _mm_loadu_ps(row1 + x + 4 * k)));
      f[k] = _mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(f[k], b), _mm_mul_ps(m[k], inv)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packCodes(f[0], f[1], f[2], f[3]));
  }
#endif
  for (; x < n; ++x) {
    const float b = a0 * row0[x] + a1 * row1[x];
    out[x] = codeByte(b + (frame[x] - b) * (mask[x] * (1.0f / 255)));
  }
}

// One destination sample's two source rows and weights on an enlarging axis (the second with
// weight 0 when the sample sits on a row).
[[gnu::always_inline]] inline void twoTaps(const Resampler& r, int i, int& i0, float& a0, int& i1, float& a1) {
  const Resampler::Tap* t = r.begin(i);
  i0 = t->index, a0 = t->weight;
  if (t + 1 != r.end(i)) {
    i1 = t[1].index, a1 = t[1].weight;
  } else {
    i1 = i0, a1 = 0;
  }
}

// The row of blockMeanMask(), of the calling thread.
std::vector<std::uint8_t>& meanMaskRow() {
  thread_local std::vector<std::uint8_t> bytes;
  return bytes;
}

// Each 4:2:0 block's mean mask value of block row `by`, once per chroma byte (in a row buffer of
// the calling thread).
[[gnu::always_inline]] inline const std::uint8_t* blockMeanMask(const Planes& frame, const std::uint8_t* mask, int by) {
  std::vector<std::uint8_t>& bytes = meanMaskRow();
  if (bytes.size() < static_cast<std::size_t>(frame.cw) * 2) bytes.resize(static_cast<std::size_t>(frame.cw) * 2);
  const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
  const std::uint8_t* m0 = mask + static_cast<std::size_t>(y0) * frame.w;
  const std::uint8_t* m1 = mask + static_cast<std::size_t>(y0 + rows - 1) * frame.w;
  int bx = 0;
#if defined(__SSE2__)
  // Eight whole blocks at a time: each row's pixel pairs summed in 16 bits, the means doubled.
  const __m128i low = _mm_set1_epi16(0xff), two = _mm_set1_epi16(2);
  for (; 2 * bx + 16 <= frame.w; bx += 8) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m0 + 2 * bx));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m1 + 2 * bx));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(r0, low), _mm_srli_epi16(r0, 8)),
                                      _mm_add_epi16(_mm_and_si128(r1, low), _mm_srli_epi16(r1, 8)));
    const __m128i mean = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, two), 2), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes.data() + 2 * bx), _mm_unpacklo_epi8(mean, mean));
  }
#endif
  for (; bx < frame.cw; ++bx) {
    const int x0 = 2 * bx, x1 = std::min(x0 + 1, frame.w - 1);
    const int mean = (m0[x0] + m0[x1] + m1[x0] + m1[x1] + 2) >> 2;
    bytes[2 * static_cast<std::size_t>(bx)] = bytes[2 * static_cast<std::size_t>(bx) + 1] = static_cast<std::uint8_t>(mean);
  }
  return bytes.data();
}

// out = background + m (frame - background): each pixel's luma with its mask value, each block's
// chroma with the mean of its pixels' mask values.
template <bool kAvx2>
[[gnu::always_inline]] inline void compositeBand(const Planes& frame, const MutablePlanes& dst,
                                                 const std::uint8_t* mask, const cv::Mat& luma, const cv::Mat& chroma,
                                                 int b0, int b1) {
  for (int by = b0; by < b1; ++by) {
    const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
    const std::uint8_t* blockBytes = blockMeanMask(frame, mask, by);
    std::uint8_t* c = dst.c + static_cast<std::size_t>(by) * dst.cStride;
    blendRow(c, chroma.ptr<std::uint8_t>(by), blockBytes, c, 2 * frame.cw);
    for (int r = 0; r < rows; ++r) {
      std::uint8_t* yr = dst.y + static_cast<std::size_t>(y0 + r) * dst.yStride;
      blendRow(yr, luma.ptr<std::uint8_t>(y0 + r), mask + static_cast<std::size_t>(y0 + r) * frame.w, yr, frame.w);
    }
  }
}

void compositePass(const PixelKernels& k, const Planes& frame, const MutablePlanes& dst, const std::uint8_t* mask,
                   const cv::Mat& luma, const cv::Mat& chroma) {
  RowBands::forEach(frame.ch, kBandRows, [&](int b0, int b1) { k.composite(frame, dst, mask, luma, chroma, b0, b1); });
}

// The composite of compositePass with the reduced background enlarged on the way (see
// ScaledBackground).
template <bool kAvx2>
[[gnu::always_inline]] inline void compositeScaledBand(const Planes& frame, const MutablePlanes& dst,
                                                       const std::uint8_t* mask, const ScaledBackground& back, int b0,
                                                       int b1) {
  const std::size_t lumaRow = 2 * static_cast<std::size_t>(back.cw), chromaRow = lumaRow;
  for (int by = b0; by < b1; ++by) {
    const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
    const std::uint8_t* blockBytes = blockMeanMask(frame, mask, by);
    int i0, i1;
    float a0, a1;
    twoTaps(*back.chromaY, by, i0, a0, i1, a1);
    std::uint8_t* c = dst.c + static_cast<std::size_t>(by) * dst.cStride;
    blendMixedRow<kAvx2>(c, back.chromaRows.data() + static_cast<std::size_t>(i0) * chromaRow, a0,
                  back.chromaRows.data() + static_cast<std::size_t>(i1) * chromaRow, a1, blockBytes, c,
                  2 * frame.cw);
    for (int r = 0; r < rows; ++r) {
      twoTaps(*back.lumaY, y0 + r, i0, a0, i1, a1);
      std::uint8_t* yr = dst.y + static_cast<std::size_t>(y0 + r) * dst.yStride;
      blendMixedRow<kAvx2>(yr, back.lumaRows.data() + static_cast<std::size_t>(i0) * lumaRow, a0,
                    back.lumaRows.data() + static_cast<std::size_t>(i1) * lumaRow, a1,
                    mask + static_cast<std::size_t>(y0 + r) * frame.w, yr, frame.w);
    }
  }
}

void compositeScaledPass(const PixelKernels& k, const Planes& frame, const MutablePlanes& dst,
                         const std::uint8_t* mask, const ScaledBackground& back) {
  RowBands::forEach(frame.ch, kBandRows, [&](int b0, int b1) { k.compositeScaled(frame, dst, mask, back, b0, b1); });
}

// The mask's hardening per code (maskPass()).
struct Hardening {
  std::array<std::uint8_t, 256> table;
  // Whether it is constant below kHardeningFirst and from kHardeningFirst + 47 on (the 48 codes
  // between then make three 16-byte shuffle tables).
  bool threeShuffles = true;

  Hardening() {
    for (int v = 0; v < 256; ++v) {
      table[static_cast<std::size_t>(v)] = ColorConversion::unitToByte(std::clamp((v / 255.0f - 0.03f) / 0.15f, 0.0f, 1.0f));
    }
    for (int v = 0; v < 256; ++v) {
      threeShuffles = threeShuffles && table[static_cast<std::size_t>(v)] == table[static_cast<std::size_t>(std::clamp(v, kHardeningFirst, kHardeningFirst + 47))];
    }
  }
};

const Hardening& hardening() {
  static const Hardening h;
  return h;
}

template <bool kAvx2>
[[gnu::always_inline]] inline void hardenBand(std::uint8_t* mask, std::size_t n) {
  const Hardening& h = hardening();
  std::size_t i = 0;
#if defined(__x86_64__)
  if constexpr (kAvx2) i = h.threeShuffles ? hardenRow32(mask, n, h.table.data() + kHardeningFirst) : 0;
#endif
  for (; i < n; ++i) mask[i] = h.table[mask[i]];
}

// A band function built for the baseline instruction set and for AVX2: the band's loops (always
// inlined) compiled into each.
template <auto kBaseline, auto kAvx2>
struct Builds;
template <class... A, void (*kBaseline)(A...), void (*kAvx2)(A...)>
struct Builds<kBaseline, kAvx2> {
  static void baseline(A... a) { kBaseline(static_cast<A>(a)...); }
#if defined(__x86_64__)
  ORVELLA_AVX2 static void avx2(A... a) { kAvx2(static_cast<A>(a)...); }
#endif
};

const PixelKernels kBaseline{"baseline",
                             Builds<lookBand<false>, lookBand<true>>::baseline,
                             Builds<sharpenBand<false>, sharpenBand<true>>::baseline,
                             Builds<reducedBand<false>, reducedBand<true>>::baseline,
                             Builds<enlargeBand<false>, enlargeBand<true>>::baseline,
                             Builds<compositeBand<false>, compositeBand<true>>::baseline,
                             Builds<compositeScaledBand<false>, compositeScaledBand<true>>::baseline,
                             Builds<hardenBand<false>, hardenBand<true>>::baseline};
#if defined(__x86_64__)
const PixelKernels kAvx2{"avx2",
                         Builds<lookBand<false>, lookBand<true>>::avx2,
                         Builds<sharpenBand<false>, sharpenBand<true>>::avx2,
                         Builds<reducedBand<false>, reducedBand<true>>::avx2,
                         Builds<enlargeBand<false>, enlargeBand<true>>::avx2,
                         Builds<compositeBand<false>, compositeBand<true>>::avx2,
                         Builds<compositeScaledBand<false>, compositeScaledBand<true>>::avx2,
                         Builds<hardenBand<false>, hardenBand<true>>::avx2};
#endif

std::vector<const PixelKernels*> runnableKernels() {
  std::vector<const PixelKernels*> k{&kBaseline};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) k.push_back(&kAvx2);
#endif
  return k;
}

const PixelKernels& fastestKernels() {
  static const PixelKernels* const chosen = runnableKernels().back();
  return *chosen;
}

}  // namespace

bool FrameRenderer::render(const PixelBuffer& source, const VideoAdjustments& adjustments, const PixelBuffer* personMask,
                           const Watermark* watermark, PixelBuffer& output) {
  if (source.format() != PixelFormat::yuv420BiPlanarVideoRange || output.format() != source.format() ||
      output.width() != source.width() || output.height() != source.height()) {
    return false;
  }
  State& s = *state_;
  const Planes src = Planes::of(source);
  const MutablePlanes dst = MutablePlanes::of(output);
  const int w = src.w, h = src.h;

  // Look.
  const LookChain::Stages look = LookChain::stagesFor(adjustments);
  if (!(adjustments == VideoAdjustments()) && (look.anyPerPixel() || look.vignette || look.sharpen)) {
    const ColorCube* cube = nullptr;
    if (look.anyPerPixel()) {
      if (!s.bakedLook || !sameLook(*s.bakedLook, look)) {
        s.cube = ColorCube::bake([&look](const Rgb& c) { return LookChain::perPixel(look, c); });
        s.bakedLook = look;
      }
      cube = &s.cube;
    }
    std::optional<Vignette> vignette;
    if (look.vignette) {
      s.vignetteColumns.resize(static_cast<std::size_t>(w));
      s.vignetteBlockColumns.resize(static_cast<std::size_t>(src.cw) * 2);
      for (int x = 0; x < w; ++x) {
        const float dx = x + 0.5f - w / 2.0f;
        s.vignetteColumns[static_cast<std::size_t>(x)] = dx * dx;
      }
      for (int bx = 0; bx < src.cw; ++bx) {
        const float dx = 2 * bx + 1.0f - w / 2.0f;
        s.vignetteBlockColumns[2 * static_cast<std::size_t>(bx)] = dx * dx;
        s.vignetteBlockColumns[2 * static_cast<std::size_t>(bx) + 1] = dx * dx;
      }
      const double halfDiagonal2 = std::max(0.25, (double(w) * w + double(h) * h) / 4.0);
      const double radius = LookChain::kVignetteRadius;
      vignette = Vignette{s.vignetteColumns.data(),
                          static_cast<float>(look.values.vignette * 4.0 / (radius * radius * halfDiagonal2))};
    }
    std::uint8_t* lumaOut = dst.y;
    std::size_t lumaStride = dst.yStride;
    if (look.sharpen) {
      s.luma.resize(static_cast<std::size_t>(w) * h);
      lumaOut = s.luma.data();
      lumaStride = static_cast<std::size_t>(w);
    }
    if (cube || vignette) {
      lookPass(*s.kernels, src, dst, lumaOut, lumaStride, cube, vignette ? &*vignette : nullptr, s.vignetteBlockColumns.data());
    } else {
      copyPlanes(src, dst, lumaOut, lumaStride);
    }
    if (look.sharpen) sharpenPass(*s.kernels, s.luma.data(), lumaStride, w, h, static_cast<float>(look.values.sharpness), dst);
  } else {
    copyPlanes(src, dst, dst.y, dst.yStride);
  }

  // Background.
  if (adjustments.needsBackgroundPass() && personMask && personMask->format() == PixelFormat::oneComponent8) {
    const Planes frame{dst.y, dst.yStride, dst.c, dst.cStride, w, h, src.cw, src.ch};
    const auto p = BackgroundTreatment::parametersFor(adjustments, h);
    s.mask.resize(static_cast<std::size_t>(w) * h);
    maskPass(*s.kernels, *personMask, w, h, s.reduced, s.mask.data());
    const Affine color = backgroundColorTransform(p);
    if (p.blur || p.bokeh) {
      if (p.blur) {
        const cv::Size size = reducedSize(w, h, src.cw, src.ch, p.blurSigma / kReducedSigma);
        reducedBlocks(*s.kernels, frame, s.mask.data(), BlockValues::weighted, size, s.weightedReduction, s.reduced);
        excludedBlur(s.reduced, p.blurSigma * size.width / w, p.blurSigma * size.height / h, s.background);
      } else {
        const double spreadSigma = p.bokehSmallSigma / BackgroundTreatment::kBokehScale;
        const cv::Size spreadSize = reducedSize(w, h, src.cw, src.ch, spreadSigma / kReducedSigma);
        reducedBlocks(*s.kernels, frame, s.mask.data(), BlockValues::weighted, spreadSize, s.weightedReduction, s.reduced);
        excludedBlur(s.reduced, spreadSigma * spreadSize.width / w, spreadSigma * spreadSize.height / h, s.spread);
        const cv::Size size = reducedSize(w, h, src.cw, src.ch, p.bokehRadius / kReducedBokehRadius);
        reducedBlocks(*s.kernels, frame, s.mask.data(), BlockValues::image, size, s.imageReduction, s.fill);
        resizeTo(s.spread, s.blurred, size, cv::INTER_LINEAR);
        for (int y = 0; y < size.height; ++y) {
          float* f = s.fill.ptr<float>(y);
          const float* b = s.blurred.ptr<float>(y);
          for (int x = 0; x < size.width; ++x, f += 4, b += 4) {
            const float m = f[3];
            f[0] += m * (b[0] - f[0]), f[1] += m * (b[1] - f[1]), f[2] += m * (b[2] - f[2]), f[3] = 1;
          }
        }
        const float radius = static_cast<float>(p.bokehRadius * size.width / w);
        if (radius >= 0.5f) {
          int r = 0;
          const std::vector<float> k = ImageFilters::bokehKernel(radius, BackgroundTreatment::kBokehRingAmount,
                                                                 BackgroundTreatment::kBokehRingSize,
                                                                 BackgroundTreatment::kBokehSoftness, r);
          const cv::Mat kernel(2 * r + 1, 2 * r + 1, CV_32F, const_cast<float*>(k.data()));
          cv::filter2D(s.fill, s.background, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        } else {
          s.fill.copyTo(s.background);
        }
      }
      if (!color.identity) {
        for (int y = 0; y < s.background.rows; ++y) {
          float* q = s.background.ptr<float>(y);
          for (int x = 0; x < s.background.cols; ++x, q += 4) color.apply(q[0], q[1], q[2]);
        }
      }
      s.scaled.prepare(*s.kernels, s.background, frame);
      compositeScaledPass(*s.kernels, frame, dst, s.mask.data(), s.scaled);
    } else {
      transformedFramePass(frame, color, s.backLuma, s.backChroma);
      compositePass(*s.kernels, frame, dst, s.mask.data(), s.backLuma, s.backChroma);
    }
  }

  if (watermark) watermark->drawOnto(output);
  return true;
}

bool FrameRenderer::renderReference(const PixelBuffer& source, const VideoAdjustments& adjustments,
                                    const PixelBuffer* personMask, const Watermark* watermark, PixelBuffer& output) {
  if (source.format() != PixelFormat::yuv420BiPlanarVideoRange || output.format() != source.format() ||
      output.width() != source.width() || output.height() != source.height()) {
    return false;
  }
  Image image = ImageContext::makeImage(source);
  if (!(adjustments == VideoAdjustments())) image = LookChain::apply(adjustments, image);
  if (adjustments.needsBackgroundPass()) image = BackgroundTreatment::processBackground(image, personMask, adjustments);
  if (watermark) image = watermark->compositedOver(image);
  ImageContext::render(image, output);
  return true;
}

}  // namespace orvella
