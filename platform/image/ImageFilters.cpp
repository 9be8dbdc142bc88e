/*
 * Reference filters over Image values. mapColor runs every colour filter: it unpremultiplies,
 * applies a PixelFormulas function, then premultiplies again with the same alpha. Gaussian, bokeh
 * and sharpen read their neighbours through Image::sample. A clamped input therefore repeats its
 * edge, and a finite one fades into transparent. Each result starts as a copy of the input, or of
 * the background in blendWithMask, so it keeps that rectangle and clamped flag.
 */
#include "platform/image/ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/image/ColorConversion.h"
#include "platform/image/PixelFormulas.h"

namespace orvella::ImageFilters {
namespace {

using ColorConversion::luma;

// Applies an unpremultiplied colour function, keeping alpha.
template <class F>
Image mapColor(const Image& in, F f) {
  return in.mapped([&](const Rgba& p) {
    // Pixels with zero, negative or NaN alpha become transparent black, so no division by alpha
    // happens.
    if (!(p.a > 0.0f)) return Rgba{0, 0, 0, p.a > 0.0f ? p.a : 0.0f};
    const Rgb c = f(Rgb{p.r / p.a, p.g / p.a, p.b / p.a});
    return Rgba{c.r * p.a, c.g * p.a, c.b * p.a, p.a};
  });
}

// One pass of a separable convolution with `kernel` (2 r + 1 taps) along x or y.
Image convolve1D(const Image& in, const std::vector<float>& kernel, bool horizontal) {
  // The kernel has 2 r + 1 taps; e.g. 5 taps give r = 2.
  const int r = static_cast<int>(kernel.size() / 2);
  // A zeroed copy keeps the input's rectangle and clamped flag; every pixel is written below.
  Image out = in.mapped([](const Rgba&) { return Rgba{}; });
  const PixelRect& rect = in.rect();
  for (int y = rect.y; y < rect.maxY(); ++y) {
    Rgba* dst = out.row(y);
    for (int x = rect.x; x < rect.maxX(); ++x) {
      Rgba acc;
      for (int k = -r; k <= r; ++k) {
        // Beyond the rectangle sample gives zero for a finite input or the edge pixel for a
        // clamped one, which is why finite images darken at their borders.
        acc += (horizontal ? in.sample(x + k, y) : in.sample(x, y + k)) * kernel[static_cast<std::size_t>(k + r)];
      }
      dst[x - rect.x] = acc;
    }
  }
  return out;
}

}  // namespace

Image temperatureAndTint(const Image& in, double neutralKelvin, double neutralTint, double targetKelvin,
                         double targetTint) {
  const auto m = PixelFormulas::temperatureAndTintMatrix(neutralKelvin, neutralTint, targetKelvin, targetTint);
  return mapColor(in, [&](const Rgb& c) { return PixelFormulas::temperatureAndTint(c, m); });
}

Image exposureAdjust(const Image& in, float ev) {
  // ev is in stops: ev = 1 gives a gain of 2, and ev = -1 gives 0.5.
  const float gain = std::exp2(ev);
  return mapColor(in, [&](const Rgb& c) { return PixelFormulas::exposure(c, gain); });
}

Image colorControls(const Image& in, float brightness, float contrast, float saturation) {
  return mapColor(in, [&](const Rgb& c) { return PixelFormulas::colorControls(c, brightness, contrast, saturation); });
}

Image vibrance(const Image& in, float amount) {
  return mapColor(in, [&](const Rgb& c) { return PixelFormulas::vibrance(c, amount); });
}

Image gammaAdjust(const Image& in, float power) {
  return mapColor(in, [&](const Rgb& c) { return PixelFormulas::gamma(c, power); });
}

Image vignette(const Image& in, float intensity, float radius) {
  Image out = in;
  const PixelRect& r = in.rect();
  // The centre of the rectangle; e.g. 64x36 at the origin gives (32, 18).
  const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
  // At least 0.5, so an empty rectangle never divides by zero.
  const double halfDiagonal = std::max(0.5, std::hypot(r.width, r.height) / 2.0);
  for (int y = r.y; y < r.maxY(); ++y) {
    Rgba* row = out.row(y);
    for (int x = r.x; x < r.maxX(); ++x) {
      // Distance from the pixel centre, relative to the half-diagonal; e.g. pixel (0, 0) of 64x36
      // gives hypot(31.5, 17.5) / 36.7, about 0.98.
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / halfDiagonal;
      const float k = PixelFormulas::vignetteFactor(static_cast<float>(d), intensity, radius);
      Rgba& p = row[x - r.x];
      // Scaling premultiplied colour equals scaling the unpremultiplied colour, so alpha stays as
      // it is.
      p = Rgba{p.r * k, p.g * k, p.b * k, p.a};
    }
  }
  return out;
}

Image sharpenLuminance(const Image& in, float sharpness) {
  // The taps 1 4 6 4 1 over 16 sum to 1, so a flat area keeps its luma.
  const std::vector<float> binomial{1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};
  // Luma of the unpremultiplied colour, carried in every component of a grey image.
  const Image lumaImage = in.mapped([](const Rgba& p) {
    const float l = p.a > 0.0f ? luma({p.r / p.a, p.g / p.a, p.b / p.a}) : 0.0f;
    return Rgba{l, l, l, p.a > 0.0f ? 1.0f : 0.0f};
  });
  // Beyond the extent the edge repeats: a frame's border must not read as an edge to sharpen.
  const Image blurred = convolve1D(convolve1D(lumaImage.clampedToExtent(), binomial, true), binomial, false);
  Image out = in;
  const PixelRect& r = in.rect();
  for (int y = r.y; y < r.maxY(); ++y) {
    for (int x = r.x; x < r.maxX(); ++x) {
      Rgba& p = out.at(x, y);
      if (!(p.a > 0.0f)) continue;
      // The luma minus its blur is added equally to r, g and b, so differences between the
      // channels stay. It is multiplied by alpha to stay premultiplied, and flat areas get a delta
      // of 0.
      const float delta = sharpness * (lumaImage.at(x, y).r - blurred.at(x, y).r) * p.a;
      p = Rgba{p.r + delta, p.g + delta, p.b + delta, p.a};
    }
  }
  return out;
}

Image gaussianBlur(const Image& in, double sigma) {
  if (!(sigma > 0.0) || in.isEmpty()) return in;
  // e.g. sigma 3 gives r = 9, i.e. 19 taps.
  const int r = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<float> kernel(static_cast<std::size_t>(2 * r + 1));
  double sum = 0;
  // Dividing by this sum normalises the truncated kernel, so the blur keeps the total.
  for (int k = -r; k <= r; ++k) sum += std::exp(-(k * k) / (2.0 * sigma * sigma));
  for (int k = -r; k <= r; ++k) {
    kernel[static_cast<std::size_t>(k + r)] = static_cast<float>(std::exp(-(k * k) / (2.0 * sigma * sigma)) / sum);
  }
  return convolve1D(convolve1D(in, kernel, true), kernel, false);
}

std::vector<float> bokehKernel(float radius, float ringAmount, float ringSize, float softness, int& r) {
  // The floor keeps the divisions below finite at zero softness.
  const float soft = std::max(softness, 1e-3f);
  // e.g. radius 20 with softness 1 gives ceil(20.5) = 21.
  r = static_cast<int>(std::ceil(radius + soft / 2.0f));
  const int n = 2 * r + 1;
  std::vector<float> kernel(static_cast<std::size_t>(n) * n);
  const float inner = radius * (1.0f - ringSize);
  double sum = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const float rho = std::sqrt(static_cast<float>(dx * dx + dy * dy));
      // Coverage is 1 well inside, 0.5 at rho = radius and 0 from radius + soft / 2 on; e.g.
      // radius 20 with softness 1 gives 0.5 at rho 20.
      const float disc = std::clamp((radius - rho) / soft + 0.5f, 0.0f, 1.0f);
      // The ring ramps up from the inner radius; e.g. radius 20 with ringSize 0.1 gives inner =
      // 18, so rho 19 gives clamp(1.5) = 1.
      const float ring = std::clamp((rho - inner) / soft + 0.5f, 0.0f, 1.0f);
      const float w = disc * (1.0f + ringAmount * ring);
      kernel[static_cast<std::size_t>((dy + r) * n + dx + r)] = w;
      sum += w;
    }
  }
  // Normalises the kernel so the weights sum to 1.
  for (float& w : kernel) w = static_cast<float>(w / sum);
  return kernel;
}

Image bokehBlur(const Image& in, float radius, float ringAmount, float ringSize, float softness) {
  // The negated test also returns the input for a NaN radius.
  if (!(radius >= 0.5f) || in.isEmpty()) return in;
  int r = 0;
  const std::vector<float> kernel = bokehKernel(radius, ringAmount, ringSize, softness, r);
  const int n = 2 * r + 1;
  Image out = in.mapped([](const Rgba&) { return Rgba{}; });
  const PixelRect& rect = in.rect();
  for (int y = rect.y; y < rect.maxY(); ++y) {
    for (int x = rect.x; x < rect.maxX(); ++x) {
      Rgba acc;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          const float w = kernel[static_cast<std::size_t>((dy + r) * n + dx + r)];
          // Zero weights beyond the disc are skipped.
          if (w != 0.0f) acc += in.sample(x + dx, y + dy) * w;
        }
      }
      out.at(x, y) = acc;
    }
  }
  return out;
}

Image blendWithMask(const Image& input, const Image& background, const Image& mask) {
  Image out = background;
  const PixelRect& r = background.rect();
  for (int y = r.y; y < r.maxY(); ++y) {
    for (int x = r.x; x < r.maxX(); ++x) {
      // The mask's green is the blend factor; beyond a finite mask it reads 0, which keeps the
      // background.
      const float m = mask.sample(x, y).g;
      Rgba& b = out.at(x, y);
      b = b + (input.sample(x, y) - b) * m;
    }
  }
  return out;
}

Image colorMatrix(const Image& in, const Vec4& r, const Vec4& g, const Vec4& b, const Vec4& a, const Vec4& bias) {
  auto dot = [](const Vec4& v, const Rgba& p) { return v[0] * p.r + v[1] * p.g + v[2] * p.b + v[3] * p.a; };
  return in.mapped([&](const Rgba& p) {
    // A transparent pixel becomes the zero vector, so its output is just the bias.
    const Rgba u = p.a > 0.0f ? Rgba{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : Rgba{};
    return Rgba{dot(r, u) + bias[0], dot(g, u) + bias[1], dot(b, u) + bias[2], dot(a, u) + bias[3]};
  });
}

Image colorClamp(const Image& in, const Vec4& min, const Vec4& max) {
  // NaN becomes the lower bound before clamping.
  auto limit = [](float v, float lo, float hi) { return std::clamp(std::isnan(v) ? lo : v, lo, hi); };
  return in.mapped([&](const Rgba& p) {
    const Rgba u = p.a > 0.0f ? Rgba{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : Rgba{};
    const float a = limit(u.a, min[3], max[3]);
    // Colour is premultiplied again by the limited alpha.
    return Rgba{limit(u.r, min[0], max[0]) * a, limit(u.g, min[1], max[1]) * a, limit(u.b, min[2], max[2]) * a, a};
  });
}

Image multiplyCompositing(const Image& input, const Image& background) {
  Image out = input;
  const PixelRect& r = input.rect();
  for (int y = r.y; y < r.maxY(); ++y) {
    for (int x = r.x; x < r.maxX(); ++x) {
      const Rgba b = background.sample(x, y);
      Rgba& p = out.at(x, y);
      // Alpha is multiplied as well; a transparent background gives a transparent result.
      p = Rgba{p.r * b.r, p.g * b.g, p.b * b.b, p.a * b.a};
    }
  }
  return out;
}

Image colorMonochrome(const Image& in, const Rgb& color, float intensity) {
  return mapColor(in, [&](const Rgb& c) { return PixelFormulas::colorMonochrome(c, color, intensity); });
}

}  // namespace orvella::ImageFilters
