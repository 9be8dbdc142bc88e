#pragma once
// The per-pixel formulas of the colour filters, shared by the filters of ImageFilters and by the
// lookup tables the frame path bakes from them. Colours are unpremultiplied working-space R'G'B'
// (ColorConversion.h); none of these clamp, and none produce NaN from finite input.
//
//  temperature and tint  The white point of `target` (kelvin, tint) is mapped onto the white point
//                        of `neutral` by a Bradford adaptation in light-linear BT.709 RGB. White
//                        points lie on the Planckian locus (Krystek's rational approximation in
//                        CIE 1960 uv), moved off it along the locus normal by tint / 3000, positive
//                        towards green. So a target above the neutral temperature warms the
//                        picture, one below cools it, and a positive tint adds magenta.
//  exposure              light-linear RGB x 2^ev.
//  colour controls       l = luma; c = l + saturation (c - l); c = c + brightness;
//                        c = (c - 0.5) contrast + 0.5.
//  vibrance              f = 1 + amount (1 - chroma), chroma = max - min (limited to 0...1);
//                        c = l + f (c - l): muted colours move most, saturated ones least.
//  gamma                 sign(c) |c|^power per component.
//  vignette              factor = max(0, 1 - intensity (2 d / radius)^2), d = distance from the
//                        image centre in half-diagonals (1 at the corners); multiplies the colour.
//  colour monochrome     c = c + intensity (l x colour - c).
//  luminance sharpening  l' = l + sharpness (l - B(l)), B the 5 x 5 binomial blur (sigma 1 px);
//                        the difference is added to all three components (ImageFilters).
//  hue colour            HSB with saturation and brightness 1; the hue in turns, wrapped.
#include <array>

#include "platform/image/Color.h"

namespace orvella::PixelFormulas {

struct Mat3 {
  std::array<std::array<double, 3>, 3> m{};

  static Mat3 identity();
  Mat3 operator*(const Mat3& o) const;
  Rgb apply(const Rgb& c) const;
  Mat3 inverse() const;
};

// The light-linear RGB matrix of the temperature-and-tint stage.
Mat3 temperatureAndTintMatrix(double neutralKelvin, double neutralTint, double targetKelvin, double targetTint);
// CIE 1931 xy of the white point (kelvin, tint) as described above.
std::array<double, 2> whitePointXY(double kelvin, double tint);

Rgb temperatureAndTint(const Rgb& c, const Mat3& linearMatrix);
Rgb exposure(const Rgb& c, float gain);  // gain = 2^ev
Rgb colorControls(const Rgb& c, float brightness, float contrast, float saturation);
Rgb vibrance(const Rgb& c, float amount);
Rgb gamma(const Rgb& c, float power);
float vignetteFactor(float distanceInHalfDiagonals, float intensity, float radius);
Rgb colorMonochrome(const Rgb& c, const Rgb& color, float intensity);
Rgb hueColor(double hueTurns);

}  // namespace orvella::PixelFormulas
