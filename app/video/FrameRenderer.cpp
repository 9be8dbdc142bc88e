#include "app/video/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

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

using ColorConversion::toByte;
using Vec = ColorCube::Vec;
using PixelFormulas::Mat3;

// Target sizes of the blurs on the reduced grids, in grid pixels.
constexpr double kReducedSigma = 3.0;
constexpr double kReducedBokehRadius = 4.0;
constexpr int kBandRows = 8;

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

// Row buffers of the worker threads, grown as needed and kept.
std::vector<float>& scratchRow(int which, std::size_t size) {
  thread_local std::vector<float> rows[4];
  auto& r = rows[which];
  if (r.size() < size) r.resize(size);
  return r;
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

// Bilinear scaling of a reduced image's rows to full-size rows, one destination row at a time.
// The reduced images all derive from the per-block grid, which covers 2 cw x 2 ch pixels (one
// more than an odd frame has): `covered` is that extent in destination samples.
struct Upscaler {
  Resampler rows, cols;
  Upscaler(int srcW, int srcH, int coveredW, int coveredH, int dstW, int dstH)
      : rows(srcH, double(coveredH) / srcH, dstH), cols(srcW, double(coveredW) / srcW, dstW) {}
};

}  // namespace

struct FrameRenderer::State {
  std::optional<LookChain::Stages> bakedLook;
  ColorCube cube;
  std::vector<std::uint8_t> luma;  // the look's luma before sharpening
  std::vector<std::uint8_t> mask;  // the hardened mask at frame size
  std::vector<float> vignetteColumns;
  cv::Mat halfImage;    // per 4:2:0 block: l, u, v, mask
  cv::Mat halfWeighted;  // per block: l, u, v premultiplied by the background weight, and the weight
  cv::Mat reduced, blurred, fill, background;
  cv::Mat spread;  // the bokeh path's person-excluded blur
};

FrameRenderer::FrameRenderer() : state_(std::make_unique<State>()) {}
FrameRenderer::~FrameRenderer() = default;

namespace {

// Look stages 1-5 and the vignette, from `src` into the output's chroma and `lumaOut`.
void lookPass(const Planes& src, const MutablePlanes& dst, std::uint8_t* lumaOut, std::size_t lumaStride,
              const ColorCube* cube, const float* vignetteColumns, float vignetteScale) {
  const Vec offset{16.0f, 128.0f, 128.0f, 0.0f};
  const float cy = src.h / 2.0f;
  RowBands::forEach(src.ch, kBandRows, [&](int b0, int b1) {
    for (int by = b0; by < b1; ++by) {
      const int y0 = 2 * by, rows = std::min(2, src.h - y0);
      const std::uint8_t* c = src.c + static_cast<std::size_t>(by) * src.cStride;
      std::uint8_t* dc = dst.c + static_cast<std::size_t>(by) * dst.cStride;
      float rowTerm[2] = {0, 0};
      for (int r = 0; r < rows; ++r) {
        const float dy = y0 + r + 0.5f - cy;
        rowTerm[r] = dy * dy;
      }
      for (int bx = 0; bx < src.cw; ++bx) {
        const int x0 = 2 * bx, cols = std::min(2, src.w - x0);
        const std::uint8_t cb = c[2 * bx], cr = c[2 * bx + 1];
        ColorCube::Block block{};
        if (cube) block = cube->block(cb, cr);
        Vec sum{0, 0, 0, 0};
        for (int r = 0; r < rows; ++r) {
          const std::uint8_t* sy = src.y + static_cast<std::size_t>(y0 + r) * src.yStride;
          std::uint8_t* dy = lumaOut + static_cast<std::size_t>(y0 + r) * lumaStride;
          for (int k = 0; k < cols; ++k) {
            const int x = x0 + k;
            Vec v = cube ? cube->lookup(block, sy[x]) : Vec{float(sy[x]), float(cb), float(cr), 0.0f};
            if (vignetteColumns) {
              const float f = std::max(0.0f, 1.0f - vignetteScale * (vignetteColumns[x] + rowTerm[r]));
              v = offset + (v - offset) * f;
            }
            dy[x] = toByte(v[0]);
            sum += v;
          }
        }
        const float n = 1.0f / static_cast<float>(rows * cols);
        dc[2 * bx] = toByte(sum[1] * n);
        dc[2 * bx + 1] = toByte(sum[2] * n);
      }
    }
  });
}

// Luminance sharpening: l + s (l - B(l)), B the 5 x 5 binomial blur with the edges repeated.
void sharpenPass(const std::uint8_t* luma, std::size_t stride, int w, int h, float sharpness, const MutablePlanes& dst) {
  RowBands::forEach(h, kBandRows * 2, [&](int r0, int r1) {
    auto& column = scratchRow(0, static_cast<std::size_t>(w) + 4);
    for (int y = r0; y < r1; ++y) {
      const std::uint8_t* rows[5];
      for (int k = 0; k < 5; ++k) rows[k] = luma + static_cast<std::size_t>(std::clamp(y + k - 2, 0, h - 1)) * stride;
      for (int x = 0; x < w; ++x) {
        column[static_cast<std::size_t>(x) + 2] =
            static_cast<float>(rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x]);
      }
      column[0] = column[1] = column[2];
      column[static_cast<std::size_t>(w) + 2] = column[static_cast<std::size_t>(w) + 3] = column[static_cast<std::size_t>(w) + 1];
      std::uint8_t* out = dst.y + static_cast<std::size_t>(y) * dst.yStride;
      const float* col = column.data() + 2;
      for (int x = 0; x < w; ++x) {
        const float blurred = (col[x - 2] + 4 * col[x - 1] + 6 * col[x] + 4 * col[x + 1] + col[x + 2]) * (1.0f / 256);
        const float l = rows[2][x];
        out[x] = toByte(l + sharpness * (l - blurred));
      }
    }
  });
}

// The raw mask scaled to the frame and hardened, as bytes.
void maskPass(const PixelBuffer& raw, int w, int h, std::uint8_t* mask) {
  const Resampler rows(raw.height(), h), cols(raw.width(), w);
  const int mw = raw.width();
  RowBands::forEach(h, kBandRows * 2, [&](int r0, int r1) {
    auto& line = scratchRow(0, static_cast<std::size_t>(mw));
    for (int y = r0; y < r1; ++y) {
      std::fill(line.begin(), line.begin() + mw, 0.0f);
      for (auto* t = rows.begin(y); t != rows.end(y); ++t) {
        const std::uint8_t* src = raw.baseAddress(0) + static_cast<std::size_t>(t->index) * raw.bytesPerRow(0);
        for (int x = 0; x < mw; ++x) line[static_cast<std::size_t>(x)] += src[x] * t->weight;
      }
      std::uint8_t* out = mask + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        float m = 0;
        for (auto* t = cols.begin(x); t != cols.end(x); ++t) m += line[static_cast<std::size_t>(t->index)] * t->weight;
        const float hard = std::clamp((m * (1.0f / 255) - 0.03f) / 0.15f, 0.0f, 1.0f);
        out[x] = ColorConversion::unitToByte(hard);
      }
    }
  });
}

// Per 4:2:0 block of the processed frame: (l, u, v, m) and, weighted by w = 1 - m per pixel,
// (mean l w, u mean w, v mean w, mean w).
void halfPass(const Planes& frame, const std::uint8_t* mask, cv::Mat& image, cv::Mat& weighted) {
  image.create(frame.ch, frame.cw, CV_32FC4);
  weighted.create(frame.ch, frame.cw, CV_32FC4);
  RowBands::forEach(frame.ch, kBandRows, [&](int b0, int b1) {
    for (int by = b0; by < b1; ++by) {
      const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
      const std::uint8_t* c = frame.c + static_cast<std::size_t>(by) * frame.cStride;
      float* img = image.ptr<float>(by);
      float* wgt = weighted.ptr<float>(by);
      for (int bx = 0; bx < frame.cw; ++bx) {
        const int x0 = 2 * bx, cols = std::min(2, frame.w - x0);
        float l = 0, m = 0, lw = 0, w = 0;
        for (int r = 0; r < rows; ++r) {
          const std::uint8_t* yr = frame.y + static_cast<std::size_t>(y0 + r) * frame.yStride;
          const std::uint8_t* mr = mask + static_cast<std::size_t>(y0 + r) * frame.w;
          for (int k = 0; k < cols; ++k) {
            const float lp = centredLuma(yr[x0 + k]), mp = mr[x0 + k] * (1.0f / 255);
            l += lp;
            m += mp;
            lw += lp * (1 - mp);
            w += 1 - mp;
          }
        }
        const float n = 1.0f / static_cast<float>(rows * cols);
        const float u = centredChroma(c[2 * bx]), v = centredChroma(c[2 * bx + 1]);
        float* p = img + 4 * bx;
        p[0] = l * n, p[1] = u, p[2] = v, p[3] = m * n;
        float* q = wgt + 4 * bx;
        q[0] = lw * n, q[1] = u * w * n, q[2] = v * w * n, q[3] = w * n;
      }
    }
  });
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

// The person-excluded blur at `size`: blur(colour x w) / blur(w), zero where no weight reaches.
void excludedBlur(const cv::Mat& weightedHalf, cv::Size size, double sigmaX, double sigmaY, cv::Mat& work, cv::Mat& out) {
  resizeTo(weightedHalf, work, size, cv::INTER_AREA);
  cv::GaussianBlur(work, out, cv::Size(0, 0), std::max(sigmaX, 1e-3), std::max(sigmaY, 1e-3), cv::BORDER_REPLICATE);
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

// out = background + m (frame - background), the background either reduced (scaled up here) or,
// when none, the frame itself through the colour transform.
void compositePass(const Planes& frame, const MutablePlanes& dst, const std::uint8_t* mask, const cv::Mat* background,
                   const Affine& color) {
  std::optional<Upscaler> lumaScale, chromaScale;
  if (background) {
    lumaScale.emplace(background->cols, background->rows, 2 * frame.cw, 2 * frame.ch, frame.w, frame.h);
    chromaScale.emplace(background->cols, background->rows, frame.cw, frame.ch, frame.cw, frame.ch);
  }
  // A row of the reduced background, interpolated vertically at destination row y.
  auto verticalRow = [&](const Resampler& rows, int y, std::vector<float>& line) {
    const int bw = background->cols;
    std::fill(line.begin(), line.begin() + 4 * bw, 0.0f);
    for (auto* t = rows.begin(y); t != rows.end(y); ++t) {
      const float* src = background->ptr<float>(t->index);
      for (int i = 0; i < 4 * bw; ++i) line[static_cast<std::size_t>(i)] += src[i] * t->weight;
    }
  };
  RowBands::forEach(frame.ch, kBandRows, [&](int b0, int b1) {
    std::vector<float>* line = background ? &scratchRow(1, static_cast<std::size_t>(background->cols) * 4) : nullptr;
    auto& chromaRow = scratchRow(2, static_cast<std::size_t>(frame.cw) * 2);
    for (int by = b0; by < b1; ++by) {
      const int y0 = 2 * by, rows = std::min(2, frame.h - y0);
      // The frame is changed in place: keep this row's chroma for the luma below.
      const std::uint8_t* c = frame.c + static_cast<std::size_t>(by) * frame.cStride;
      for (int i = 0; i < 2 * frame.cw; ++i) chromaRow[static_cast<std::size_t>(i)] = centredChroma(c[i]);
      std::uint8_t* dc = dst.c + static_cast<std::size_t>(by) * dst.cStride;
      // Chroma first: it reads the block's luma before the luma rows are overwritten.
      if (background) verticalRow(chromaScale->rows, by, *line);
      for (int bx = 0; bx < frame.cw; ++bx) {
        const int x0 = 2 * bx, cols = std::min(2, frame.w - x0);
        float m = 0, l = 0;
        for (int r = 0; r < rows; ++r) {
          for (int k = 0; k < cols; ++k) {
            m += mask[static_cast<std::size_t>(y0 + r) * frame.w + x0 + k];
            l += frame.y[static_cast<std::size_t>(y0 + r) * frame.yStride + x0 + k];
          }
        }
        const float n = 1.0f / static_cast<float>(rows * cols);
        m *= n * (1.0f / 255);
        const float u = chromaRow[2 * static_cast<std::size_t>(bx)], v = chromaRow[2 * static_cast<std::size_t>(bx) + 1];
        float bu = 0, bv = 0;
        if (background) {
          for (auto* t = chromaScale->cols.begin(bx); t != chromaScale->cols.end(bx); ++t) {
            bu += (*line)[4 * static_cast<std::size_t>(t->index) + 1] * t->weight;
            bv += (*line)[4 * static_cast<std::size_t>(t->index) + 2] * t->weight;
          }
        } else {
          float bl = (l * n - 16.0f) / 219.0f;
          bu = u, bv = v;
          if (!color.identity) color.apply(bl, bu, bv);
        }
        dc[2 * bx] = toByte(128.0f + 224.0f * (bu + m * (u - bu)));
        dc[2 * bx + 1] = toByte(128.0f + 224.0f * (bv + m * (v - bv)));
      }
      for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        const std::uint8_t* yr = frame.y + static_cast<std::size_t>(y) * frame.yStride;
        std::uint8_t* out = dst.y + static_cast<std::size_t>(y) * dst.yStride;
        const std::uint8_t* mr = mask + static_cast<std::size_t>(y) * frame.w;
        if (background) verticalRow(lumaScale->rows, y, *line);
        for (int x = 0; x < frame.w; ++x) {
          const float l = centredLuma(yr[x]), m = mr[x] * (1.0f / 255);
          float b;
          if (background) {
            b = 0;
            for (auto* t = lumaScale->cols.begin(x); t != lumaScale->cols.end(x); ++t) b += (*line)[4 * static_cast<std::size_t>(t->index)] * t->weight;
          } else {
            float u = chromaRow[static_cast<std::size_t>(x / 2 * 2)], v = chromaRow[static_cast<std::size_t>(x / 2 * 2 + 1)];
            b = l;
            if (!color.identity) color.apply(b, u, v);
          }
          out[x] = toByte(16.0f + 219.0f * (b + m * (l - b)));
        }
      }
    }
  });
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
    const float* columns = nullptr;
    float vignetteScale = 0;
    if (look.vignette) {
      s.vignetteColumns.resize(static_cast<std::size_t>(w));
      for (int x = 0; x < w; ++x) {
        const float dx = x + 0.5f - w / 2.0f;
        s.vignetteColumns[static_cast<std::size_t>(x)] = dx * dx;
      }
      columns = s.vignetteColumns.data();
      const double halfDiagonal2 = std::max(0.25, (double(w) * w + double(h) * h) / 4.0);
      const double radius = LookChain::kVignetteRadius;
      vignetteScale = static_cast<float>(look.values.vignette * 4.0 / (radius * radius * halfDiagonal2));
    }
    std::uint8_t* lumaOut = dst.y;
    std::size_t lumaStride = dst.yStride;
    if (look.sharpen) {
      s.luma.resize(static_cast<std::size_t>(w) * h);
      lumaOut = s.luma.data();
      lumaStride = static_cast<std::size_t>(w);
    }
    lookPass(src, dst, lumaOut, lumaStride, cube, columns, vignetteScale);
    if (look.sharpen) sharpenPass(s.luma.data(), lumaStride, w, h, static_cast<float>(look.values.sharpness), dst);
  } else {
    for (int y = 0; y < h; ++y) std::memcpy(dst.y + y * dst.yStride, src.y + y * src.yStride, static_cast<std::size_t>(w));
    for (int y = 0; y < src.ch; ++y) {
      std::memcpy(dst.c + y * dst.cStride, src.c + y * src.cStride, static_cast<std::size_t>(src.cw) * 2);
    }
  }

  // Background.
  if (adjustments.needsBackgroundPass() && personMask && personMask->format() == PixelFormat::oneComponent8) {
    const Planes frame{dst.y, dst.yStride, dst.c, dst.cStride, w, h, src.cw, src.ch};
    const auto p = BackgroundTreatment::parametersFor(adjustments, h);
    s.mask.resize(static_cast<std::size_t>(w) * h);
    maskPass(*personMask, w, h, s.mask.data());
    const Affine color = backgroundColorTransform(p);
    const cv::Mat* background = nullptr;
    if (p.blur || p.bokeh) {
      halfPass(frame, s.mask.data(), s.halfImage, s.halfWeighted);
      if (p.blur) {
        const cv::Size size = reducedSize(w, h, src.cw, src.ch, p.blurSigma / kReducedSigma);
        excludedBlur(s.halfWeighted, size, p.blurSigma * size.width / w, p.blurSigma * size.height / h, s.reduced,
                     s.background);
      } else {
        const double spreadSigma = p.bokehSmallSigma / BackgroundTreatment::kBokehScale;
        const cv::Size spreadSize = reducedSize(w, h, src.cw, src.ch, spreadSigma / kReducedSigma);
        excludedBlur(s.halfWeighted, spreadSize, spreadSigma * spreadSize.width / w, spreadSigma * spreadSize.height / h,
                     s.reduced, s.spread);
        const cv::Size size = reducedSize(w, h, src.cw, src.ch, p.bokehRadius / kReducedBokehRadius);
        resizeTo(s.halfImage, s.fill, size, cv::INTER_AREA);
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
      background = &s.background;
    }
    compositePass(frame, dst, s.mask.data(), background, color);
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
