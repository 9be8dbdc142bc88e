/*
 * Implements the colour-filter formulas on unpremultiplied R'G'B' colours: a 3 x 3 double matrix
 * type, white points from a temperature and tint, a Bradford adaptation matrix between two white
 * points, and the per-pixel tone stages. whitePointXY finds a point on the Planckian locus, pushes
 * it along the locus normal by the tint and converts it to xy; whiteXYZ scales that to Y = 1 for
 * temperatureAndTintMatrix. temperatureAndTint takes the finished matrix, so one matrix can serve
 * many pixels, and applies it in light-linear RGB.
 */
#include "platform/image/PixelFormulas.h"

#include <algorithm>
#include <cmath>

#include "platform/image/ColorConversion.h"

namespace orvella::PixelFormulas {
namespace {

using ColorConversion::linearToSrgb;
using ColorConversion::luma;
using ColorConversion::srgbToLinear;

// BT.709 primaries with a D65 white.
const Mat3 kRgbToXyz{{{{0.4124564, 0.3575761, 0.1804375},
                       {0.2126729, 0.7151522, 0.0721750},
                       {0.0193339, 0.1191920, 0.9503041}}}};
// Maps XYZ to the cone-like responses in which the adaptation scales each channel on its own.
const Mat3 kBradford{{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}}};

// A tint of 3000 moves the white point one whole uv unit, so a tint of 30 moves it 0.01.
constexpr double kTintScale = 1.0 / 3000.0;

// Krystek (1985): the Planckian locus in CIE 1960 uv, 1000 K ... 15000 K.
std::array<double, 2> planckianUV(double t) {
  const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                   (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
  const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                   (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
  return {u, v};
}

std::array<double, 3> whiteXYZ(double kelvin, double tint) {
  const auto xy = whitePointXY(kelvin, tint);
  // From xy to XYZ at Y = 1: X = x / y and Z = (1 - x - y) / y.
  return {xy[0] / xy[1], 1.0, (1.0 - xy[0] - xy[1]) / xy[1]};
}

std::array<double, 3> apply(const Mat3& m, const std::array<double, 3>& v) {
  std::array<double, 3> r{};
  // Row i of m dotted with v, i.e. the product m v.
  for (int i = 0; i < 3; ++i) r[i] = m.m[i][0] * v[0] + m.m[i][1] * v[1] + m.m[i][2] * v[2];
  return r;
}

Rgb mapComponents(const Rgb& c, float (*f)(float)) { return {f(c.r), f(c.g), f(c.b)}; }

// Scales each component's distance from l: factor 1 keeps c, factor 0 gives the grey l.
Rgb aroundLuma(const Rgb& c, float l, float factor) {
  return {l + factor * (c.r - l), l + factor * (c.g - l), l + factor * (c.b - l)};
}

}  // namespace

Mat3 Mat3::identity() { return Mat3{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}; }

// r starts at zero through the member's default initialiser, so the += sums form the ordinary
// product; applied to a colour, (A * B) applies B first.
Mat3 Mat3::operator*(const Mat3& o) const {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += m[i][k] * o.m[k][j];
  return r;
}

Rgb Mat3::apply(const Rgb& c) const {
  return {static_cast<float>(m[0][0] * c.r + m[0][1] * c.g + m[0][2] * c.b),
          static_cast<float>(m[1][0] * c.r + m[1][1] * c.g + m[1][2] * c.b),
          static_cast<float>(m[2][0] * c.r + m[2][1] * c.g + m[2][2] * c.b)};
}

// Each entry is a cofactor of the transpose divided by the determinant.
Mat3 Mat3::inverse() const {
  const auto& a = m;
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  Mat3 r;
  r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return r;
}

std::array<double, 2> whitePointXY(double kelvin, double tint) {
  // The clamp keeps t inside the range the approximation is fitted for, so 20000 K gives the 15000
  // K white.
  const double t = std::clamp(kelvin, 1000.0, 15000.0);
  auto uv = planckianUV(t);
  // The locus normal from its tangent (numerical derivative), turned towards +v (green).
  const double h = 1.0;
  const auto a = planckianUV(t - h), b = planckianUV(t + h);
  double du = b[0] - a[0], dv = b[1] - a[1];
  const double len = std::hypot(du, dv);
  // Turning the tangent (du, dv) a quarter turn gives (-dv, du); the sign flip below makes nv
  // positive, so a positive tint always raises v.
  double nu = -dv / len, nv = du / len;
  if (nv < 0) nu = -nu, nv = -nv;
  const double u = uv[0] + tint * kTintScale * nu;
  const double v = uv[1] + tint * kTintScale * nv;
  // CIE 1960 uv to CIE 1931 xy: x = 3u / (2u - 8v + 4), y = 2v / (2u - 8v + 4).
  const double d = 2.0 * u - 8.0 * v + 4.0;
  return {3.0 * u / d, 2.0 * v / d};
}

Mat3 temperatureAndTintMatrix(double neutralKelvin, double neutralTint, double targetKelvin, double targetTint) {
  // The target's white is the one that gets adapted: a pixel of the target's colour maps onto the
  // neutral white. A 7700 K target is bluer than a 6500 K neutral, so mapping it onto 6500 K warms
  // the picture.
  const auto src = whiteXYZ(targetKelvin, targetTint);
  const auto dst = whiteXYZ(neutralKelvin, neutralTint);
  const auto coneSrc = apply(kBradford, src);
  const auto coneDst = apply(kBradford, dst);
  Mat3 scale;
  // The diagonal holds the ratio of the two whites in each cone channel; equal whites give the
  // identity.
  for (int i = 0; i < 3; ++i) scale.m[i][i] = coneDst[i] / coneSrc[i];
  // Read right to left: into cones, scale, back to XYZ. The outer pair below does the same for
  // linear RGB to XYZ, so the result acts on linear RGB.
  const Mat3 adapt = kBradford.inverse() * scale * kBradford;
  return kRgbToXyz.inverse() * adapt * kRgbToXyz;
}

Rgb temperatureAndTint(const Rgb& c, const Mat3& linearMatrix) {
  // Decodes to light-linear, applies the matrix, then encodes again.
  return mapComponents(linearMatrix.apply(mapComponents(c, srgbToLinear)), linearToSrgb);
}

Rgb exposure(const Rgb& c, float gain) {
  const Rgb l = mapComponents(c, srgbToLinear);
  return mapComponents({l.r * gain, l.g * gain, l.b * gain}, linearToSrgb);
}

Rgb colorControls(const Rgb& c, float brightness, float contrast, float saturation) {
  // Saturation is applied first, around the original luma. The tone step then adds the brightness
  // and stretches by the contrast about 0.5: 0.7 with brightness 0.1 and contrast 1.3 gives (0.8 -
  // 0.5) x 1.3 + 0.5 = 0.89.
  Rgb s = aroundLuma(c, luma(c), saturation);
  auto tone = [&](float v) { return (v + brightness - 0.5f) * contrast + 0.5f; };
  return {tone(s.r), tone(s.g), tone(s.b)};
}

Rgb vibrance(const Rgb& c, float amount) {
  // Chroma is limited to 0...1, so for a non-negative amount the factor runs from 1 + amount
  // (grey) down to 1 (full chroma).
  const float chroma = std::clamp(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}), 0.0f, 1.0f);
  return aroundLuma(c, luma(c), 1.0f + amount * (1.0f - chroma));
}

Rgb gamma(const Rgb& c, float power) {
  // pow acts on the magnitude and copysign restores the sign, so a negative component with a
  // fractional power gives no NaN: -0.25 with power 0.5 gives -0.5.
  auto g = [power](float v) { return std::copysign(std::pow(std::fabs(v), power), v); };
  return {g(c.r), g(c.g), g(c.b)};
}

float vignetteFactor(float d, float intensity, float radius) {
  // A zero, negative or NaN radius turns the vignette off, which also keeps the division below
  // from running on zero.
  if (!(radius > 0.0f)) return 1.0f;
  // With d = 0.9 and radius 1.8, x = 1 and the factor is 1 - intensity.
  const float x = 2.0f * d / radius;
  return std::max(0.0f, 1.0f - intensity * x * x);
}

Rgb colorMonochrome(const Rgb& c, const Rgb& color, float intensity) {
  // Intensity 0 keeps c and intensity 1 gives luma times colour.
  const float l = luma(c);
  return {c.r + intensity * (l * color.r - c.r), c.g + intensity * (l * color.g - c.g),
          c.b + intensity * (l * color.b - c.b)};
}

Rgb hueColor(double hueTurns) {
  // Wraps the hue into [0, 1); NaN and infinities give 0. A tiny negative hue wraps to a value
  // that rounds to 1.0, hence the reset below.
  double h = std::isfinite(hueTurns) ? hueTurns - std::floor(hueTurns) : 0.0;
  if (h >= 1.0) h = 0.0;
  const double x = h * 6.0;
  // The min keeps the sector index at 5 or below, so it stays a valid case.
  const int sector = std::min(5, static_cast<int>(x));
  const float f = static_cast<float>(x - sector);
  // Each sector of a sixth of a turn ramps one component: 0.75 turns gives x = 4.5, sector 4 and f
  // = 0.5, so {0.5, 0, 1}.
  switch (sector) {
    case 0:
      return {1, f, 0};
    case 1:
      return {1 - f, 1, 0};
    case 2:
      return {0, 1, f};
    case 3:
      return {0, 1 - f, 1};
    case 4:
      return {f, 0, 1};
    default:
      return {1, 0, 1 - f};
  }
}

}  // namespace orvella::PixelFormulas
