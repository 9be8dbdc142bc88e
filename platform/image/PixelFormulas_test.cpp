/*
 * Checks ColorConversion against BT.709 video-range reference codes, its byte rounding and its
 * sRGB transfer round trip. It then checks each PixelFormulas stage: the identity at neutral
 * settings, white points on the locus, the direction of temperature and tint, and worked values of
 * the tone, vignette, monochrome and hue formulas. expectNear compares all three components
 * against one tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/image/ColorConversion.h"
#include "platform/image/PixelFormulas.h"

namespace orvella {
namespace {

namespace PF = PixelFormulas;
namespace CC = ColorConversion;

void expectNear(const Rgb& a, const Rgb& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.r, b.r, tol);
  EXPECT_NEAR(a.g, b.g, tol);
  EXPECT_NEAR(a.b, b.b, tol);
}

// Black, white, mid grey and three saturated colours, so the identity checks include both
// extremes.
const Rgb kSamples[] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.8f, 0.3f, 0.1f}, {0.1f, 0.6f, 0.9f}, {0.2f, 0.9f, 0.4f}};

TEST(ColorConversion, BT709VideoRangeReferenceValues) {
  struct Case {
    Rgb rgb;
    float y, cb, cr;
  } cases[] = {
      {{0, 0, 0}, 16, 128, 128},
      {{1, 1, 1}, 235, 128, 128},
      {{1, 0, 0}, 62.5594f, 102.3358f, 240},
      {{0, 1, 0}, 172.6288f, 41.6641f, 26.2697f},
      {{0, 0, 1}, 31.8118f, 240, 117.7303f},
  };
  // Each colour goes to codes and back again; the round trip must recover it within 1e-5.
  for (const auto& c : cases) {
    const auto ycc = CC::toYCbCr(c.rgb);
    EXPECT_NEAR(ycc.y, c.y, 1e-3);
    EXPECT_NEAR(ycc.cb, c.cb, 1e-3);
    EXPECT_NEAR(ycc.cr, c.cr, 1e-3);
    expectNear(CC::fromYCbCr(ycc.y, ycc.cb, ycc.cr), c.rgb, 1e-5f);
  }
  // Out-of-gamut codes are limited to 0...1 by fromYCbCr only.
  const Rgb c = CC::fromYCbCr(16, 16, 240);
  EXPECT_NEAR(c.r, 0.7874f, 1e-5f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_LT(CC::fromYCbCrUnclamped(16, 16, 240).b, -0.9f);
}

TEST(ColorConversion, FloatToByteRoundsLimitsAndIsNaNSafe) {
  // NaN goes to 0 and infinity to 255; halves round up, so 127.5 gives 128.
  EXPECT_EQ(CC::toByte(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(CC::toByte(-3), 0);
  EXPECT_EQ(CC::toByte(1e30f), 255);
  EXPECT_EQ(CC::toByte(std::numeric_limits<float>::infinity()), 255);
  EXPECT_EQ(CC::toByte(127.49f), 127);
  EXPECT_EQ(CC::toByte(127.5f), 128);
  EXPECT_EQ(CC::unitToByte(0.5f), 128);
  for (float v : {0.0f, 0.01f, 0.2f, 0.5f, 0.99f, 1.0f, 1.7f, -0.3f}) {
    // The round trip includes 1.7 and -0.3, so both transfer functions must invert each other
    // outside 0...1 as well.
    EXPECT_NEAR(CC::linearToSrgb(CC::srgbToLinear(v)), v, 1e-5f) << v;
  }
  EXPECT_NEAR(CC::srgbToLinear(0.5f), 0.214041f, 1e-5f);
}

TEST(PixelFormulas, EveryStageIsTheIdentityAtItsNeutralValues) {
  // Equal neutral and target settings give an adaptation that is the identity only up to rounding
  // through two matrix inverses, hence the wider 2e-5 tolerance below.
  const auto wb = PF::temperatureAndTintMatrix(6500, 0, 6500, 0);
  for (const Rgb& c : kSamples) {
    expectNear(PF::temperatureAndTint(c, wb), c, 2e-5f);
    expectNear(PF::exposure(c, 1.0f), c);
    expectNear(PF::colorControls(c, 0, 1, 1), c);
    expectNear(PF::vibrance(c, 0), c);
    expectNear(PF::gamma(c, 1), c);
    expectNear(PF::colorMonochrome(c, {1, 0, 0}, 0), c);
  }
  // At d = 0 the factor is 1 for any intensity, and intensity 0 gives 1 at any distance.
  EXPECT_FLOAT_EQ(PF::vignetteFactor(0, 1.5f, 1.8f), 1.0f);
  EXPECT_FLOAT_EQ(PF::vignetteFactor(1, 0, 1.8f), 1.0f);
}

TEST(PixelFormulas, WhitePointFollowsThePlanckianLocus) {
  const auto xy = PF::whitePointXY(6500, 0);
  EXPECT_NEAR(xy[0], 0.3135, 2e-3);
  EXPECT_NEAR(xy[1], 0.3236, 2e-3);
  const auto warm = PF::whitePointXY(3000, 0);
  EXPECT_NEAR(warm[0], 0.4369, 2e-3);
  EXPECT_NEAR(warm[1], 0.4041, 2e-3);
  // Positive tint moves the white point towards green (higher y at about the same x).
  EXPECT_GT(PF::whitePointXY(6500, 30)[1], xy[1]);
}

TEST(PixelFormulas, TemperatureAndTintTurnTheRightWay) {
  const Rgb grey{0.5f, 0.5f, 0.5f};
  // Targets of 7700 K and 5700 K around a 6500 K neutral must tilt grey by more than 0.02 towards
  // red and towards blue respectively.
  const Rgb warmer = PF::temperatureAndTint(grey, PF::temperatureAndTintMatrix(6500, 0, 7700, 0));
  const Rgb cooler = PF::temperatureAndTint(grey, PF::temperatureAndTintMatrix(6500, 0, 5700, 0));
  EXPECT_GT(warmer.r, warmer.b + 0.02f);
  EXPECT_LT(cooler.r, cooler.b - 0.02f);
  // A positive tint on the target must lower green below both red and blue.
  const Rgb magenta = PF::temperatureAndTint(grey, PF::temperatureAndTintMatrix(6500, 0, 6500, 20));
  EXPECT_LT(magenta.g, magenta.r - 0.01f);
  EXPECT_LT(magenta.g, magenta.b - 0.01f);
  // The luminance of a grey barely moves.
  EXPECT_NEAR(CC::luma(warmer), 0.5f, 0.03f);
}

TEST(PixelFormulas, ToneStagesMatchTheirFormulas) {
  // One EV doubles light-linear values.
  const Rgb c{0.4f, 0.2f, 0.7f};
  const Rgb doubled = PF::exposure(c, 2.0f);
  // The comparison is made in light-linear, where the gain of 2 acts.
  EXPECT_NEAR(CC::srgbToLinear(doubled.g), 2 * CC::srgbToLinear(0.2f), 1e-5f);
  // Colour controls: saturation 0 gives the luma; contrast pivots on 0.5; brightness adds.
  const float l = CC::luma(c);
  expectNear(PF::colorControls(c, 0, 1, 0), {l, l, l});
  expectNear(PF::colorControls({0.5f, 0.5f, 0.5f}, 0, 1.3f, 1), {0.5f, 0.5f, 0.5f});
  // (0.7 + 0.1 - 0.5) x 1.3 + 0.5 = 0.89.
  expectNear(PF::colorControls({0.7f, 0.7f, 0.7f}, 0.1f, 1.3f, 1), {0.89f, 0.89f, 0.89f});
  // Gamma is a power, odd-symmetric below zero.
  expectNear(PF::gamma({0.25f, -0.25f, 1}, 0.5f), {0.5f, -0.5f, 1});
  // Vibrance lifts muted colours more than saturated ones.
  const Rgb muted{0.55f, 0.5f, 0.45f}, vivid{0.9f, 0.2f, 0.1f};
  auto spread = [](const Rgb& x) { return std::max({x.r, x.g, x.b}) - std::min({x.r, x.g, x.b}); };
  // The muted colour has chroma 0.1, so its factor is 1 + 0.5 x 0.9 = 1.45; the vivid one has
  // chroma 0.8 and a factor of 1.1.
  const float mutedGain = spread(PF::vibrance(muted, 0.5f)) / spread(muted);
  const float vividGain = spread(PF::vibrance(vivid, 0.5f)) / spread(vivid);
  EXPECT_GT(mutedGain, vividGain);
  EXPECT_GT(vividGain, 1.0f);
  // A negative amount gives a factor below 1, so the spread shrinks.
  EXPECT_LT(spread(PF::vibrance(muted, -0.5f)), spread(muted));
}

TEST(PixelFormulas, VignetteMonochromeAndHueColour) {
  // At 0.9 half-diagonals with radius 1.8, x = 1, so the factor is 1 - 0.45.
  EXPECT_NEAR(PF::vignetteFactor(0.9f, 0.45f, 1.8f), 0.55f, 1e-6f);
  EXPECT_NEAR(PF::vignetteFactor(1.0f, 0.45f, 1.8f), 1 - 0.45f * (2 / 1.8f) * (2 / 1.8f), 1e-6f);
  // Intensity 1.5 drives 1 - 1.5 x (2 / 1.8)^2 below zero, so the factor is held at 0; radius 0
  // disables the vignette.
  EXPECT_EQ(PF::vignetteFactor(1.0f, 1.5f, 1.8f), 0.0f);
  EXPECT_EQ(PF::vignetteFactor(1.0f, 1.5f, 0.0f), 1.0f);

  const Rgb c{0.8f, 0.4f, 0.2f};
  const float l = CC::luma(c);
  expectNear(PF::colorMonochrome(c, {0, 1, 0}, 1), {0, l, 0});
  // Half intensity moves each component halfway: red 0.8 becomes 0.4, blue 0.2 becomes 0.1.
  expectNear(PF::colorMonochrome(c, {0, 1, 0}, 0.5f), {0.4f, 0.2f + 0.5f * l, 0.1f});

  struct Case {
    double turns;
    Rgb color;
  } cases[] = {{0, {1, 0, 0}},     {1.0 / 3, {0, 1, 0}}, {0.5, {0, 1, 1}}, {-0.5, {0, 1, 1}},
               {0.75, {0.5f, 0, 1}}, {1.25, {0.5f, 1, 0}}, {std::numeric_limits<double>::quiet_NaN(), {1, 0, 0}}};
  for (const auto& h : cases) expectNear(PF::hueColor(h.turns), h.color, 1e-5f);
}

}  // namespace
}  // namespace orvella
