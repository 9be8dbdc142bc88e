#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/image/ColorConversion.h"
#include "platform/image/ColorCube.h"
#include "platform/image/PixelFormulas.h"

namespace orvella {
namespace {

namespace CC = ColorConversion;

struct Errors {
  float worstInGamut = 0;  // over results inside 0...1
  double mean = 0;         // over all results
};

// The cube against the function it bakes, at the codes of random in-gamut colours.
Errors errors(const ColorCube& cube, Rgb (*f)(const Rgb&), int samples) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1);
  Errors e;
  for (int i = 0; i < samples; ++i) {
    const auto ycc = CC::toYCbCr({unit(rng), unit(rng), unit(rng)});
    const auto y = CC::toByte(ycc.y), cb = CC::toByte(ycc.cb), cr = CC::toByte(ycc.cr);
    const Rgb out = f(CC::fromYCbCrUnclamped(y, cb, cr));
    const auto want = CC::toYCbCr(out);
    const ColorCube::Vec got = cube.lookup(cube.block(cb, cr), y);
    const float err = std::max({std::fabs(got[0] - want.y), std::fabs(got[1] - want.cb), std::fabs(got[2] - want.cr)});
    const bool inGamut = std::min({out.r, out.g, out.b}) >= 0 && std::max({out.r, out.g, out.b}) <= 1;
    if (inGamut) e.worstInGamut = std::max(e.worstInGamut, err);
    e.mean += err / samples;
  }
  return e;
}

Rgb identity(const Rgb& c) { return c; }

Rgb goldenHourTones(const Rgb& c) {
  static const auto wb = PixelFormulas::temperatureAndTintMatrix(6500, 0, 7700, 4);
  Rgb x = PixelFormulas::temperatureAndTint(c, wb);
  x = PixelFormulas::exposure(x, std::exp2(0.08f));
  x = PixelFormulas::colorControls(x, 0, 1.04f, 1.12f);
  return PixelFormulas::vibrance(x, 0.1f);
}

Rgb strongGamma(const Rgb& c) { return PixelFormulas::gamma(PixelFormulas::colorControls(c, -0.1f, 1.3f, 2), 0.6f); }

TEST(ColorCube, TheIdentityReturnsTheCodesOfInGamutColours) {
  const ColorCube cube = ColorCube::bake(identity);
  EXPECT_LT(errors(cube, identity, 4000).worstInGamut, 0.01f);
  const ColorCube::Vec grey = cube.lookup(cube.block(128, 128), 126);
  EXPECT_NEAR(grey[0], 126, 1e-3);
  EXPECT_NEAR(grey[1], 128, 1e-3);
}

TEST(ColorCube, InterpolatesLooksWithinACodeAndTheHarshestCornerOnAverage) {
  const Errors golden = errors(ColorCube::bake(goldenHourTones), goldenHourTones, 4000);
  EXPECT_LT(golden.worstInGamut, 1.0f);
  EXPECT_LT(golden.mean, 0.2);
  // The steepest power of the slider near black bends faster than the nodes follow.
  EXPECT_LT(errors(ColorCube::bake(strongGamma), strongGamma, 4000).mean, 1.5);
}

// Far outside any code range: the fixed-point form holds such results at its limits.
Rgb blinding(const Rgb& c) { return {c.r * 6 - 2, c.g * 6 - 2, c.b * 6 - 2}; }

TEST(ColorCube, TheFixedPointFormGivesTheLookupsWithinItsStepAndHoldsWildResultsAtItsLimits) {
  struct Case {
    const char* name;
    Rgb (*f)(const Rgb&);
  };
  for (const Case& c : {Case{"identity", identity}, Case{"golden hour", goldenHourTones}, Case{"strong gamma", strongGamma},
                        Case{"blinding", blinding}}) {
    const ColorCube cube = ColorCube::bake(c.f);
    const float unit = 1.0f / (ColorCube::kFixedScale * 64);
    float worst = 0;
    // Every chroma cell's corners and middle, every luma code (the last chroma code included).
    for (int cb : {0, 3, 8, 100, 131, 200, 247, 252, 255}) {
      for (int cr : {0, 5, 8, 64, 127, 128, 199, 250, 255}) {
        for (int y = 0; y < 256; ++y) {
          const ColorCube::Vec want = cube.lookup(cube.block(cb, cr), static_cast<std::uint8_t>(y));
          const auto got = cube.lookupFixed(static_cast<std::uint8_t>(y), cb, cr);
          for (int k = 0; k < 3; ++k) {
            const float limited = std::clamp(want[k], -512.0f, 511.98f);
            worst = std::max(worst, std::fabs(static_cast<float>(got[k]) * unit - limited));
          }
        }
      }
    }
    // Each node is rounded to 1/64 of a code; the weights are exact and sum to one.
    EXPECT_LE(worst, 0.5f / ColorCube::kFixedScale + 1e-3f) << c.name;
  }
}

}  // namespace
}  // namespace orvella
