/*
 * Tests the look chain on small synthetic gradients measured by mean statistics. It checks which
 * stages each kind of value turns on, and that background-only and neutral settings leave pixels
 * unchanged. It checks that the built-in looks move colour and contrast as named, and the
 * vignette's falloff formula. It also checks that out-of-range or NaN values give the same picture
 * as their slider-limited versions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/video/LookChain.h"
#include "app/video/LookPreset.h"
#include "platform/image/ColorConversion.h"

namespace orvella {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A gradient with red rising and blue falling along x and green rising along y, all opaque; in a
// 16-wide image column 0 has red 0.2 and blue 0.6.
Image varied(int w, int h) {
  Image img(PixelRect{0, 0, w, h});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at(x, y) = {0.2f + 0.6f * x / w, 0.3f + 0.4f * y / h, 0.6f - 0.3f * x / w, 1};
  return img;
}

struct Means {
  double redMinusBlue = 0, lumaSpread = 0, chroma = 0;
};

// Per-pixel means of red minus blue and of max-minus-min chroma, plus the population standard
// deviation of luma taken from its running sum and sum of squares.
Means measure(const Image& img) {
  Means m;
  double sum = 0, sum2 = 0;
  const int n = img.width() * img.height();
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const Rgba p = img.at(x, y);
      const double l = ColorConversion::luma(p.rgb());
      m.redMinusBlue += (p.r - p.b) / n;
      m.chroma += (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b})) / n;
      sum += l;
      sum2 += l * l;
    }
  }
  m.lumaSpread = std::sqrt(sum2 / n - (sum / n) * (sum / n));
  return m;
}

// Defaults with the matching built-in look applied; an unknown id leaves them at the defaults.
VideoAdjustments withLook(const char* id) {
  VideoAdjustments a;
  for (const auto& p : LookPreset::builtIn())
    if (p.id == id) p.applyTo(a);
  return a;
}

TEST(LookChain, StagesRunOnlyWhenTheirConditionsHold) {
  using S = LookChain::Stages;
  struct Case {
    const char* name;
    void (*change)(VideoAdjustments&);
    bool S::*stage;  // the one stage expected, or none
  } cases[] = {
      {"defaults", [](VideoAdjustments&) {}, nullptr},
      {"negative vignette", [](VideoAdjustments& a) { a.vignette = -0.2; }, nullptr},
      {"zero sharpness", [](VideoAdjustments& a) { a.sharpness = 0; }, nullptr},
      {"background only", [](VideoAdjustments& a) { a.backgroundStyle = BackgroundStyle::blur; a.backgroundTint = 1; }, nullptr},
      {"tint 1 at 6500 K", [](VideoAdjustments& a) { a.tint = 1; }, &S::temperatureAndTint},
      {"exposure", [](VideoAdjustments& a) { a.exposureEV = -0.1; }, &S::exposure},
      {"contrast", [](VideoAdjustments& a) { a.contrast = 1.01; }, &S::colorControls},
      {"vibrance", [](VideoAdjustments& a) { a.vibrance = -0.5; }, &S::vibrance},
      {"NaN gamma", [](VideoAdjustments& a) { a.gamma = kNaN; }, &S::gamma},
      {"small vignette", [](VideoAdjustments& a) { a.vignette = 0.001; }, &S::vignette},
      {"sharpness", [](VideoAdjustments& a) { a.sharpness = 0.01; }, &S::sharpen},
  };
  bool S::*all[] = {&S::temperatureAndTint, &S::exposure, &S::colorControls, &S::vibrance,
                    &S::gamma,              &S::vignette, &S::sharpen};
  for (const auto& c : cases) {
    VideoAdjustments a;
    c.change(a);
    const S s = LookChain::stagesFor(a);
    // Every flag must equal whether it is the case's expected stage, so a case fails both on a
    // missing stage and on any extra one.
    for (auto stage : all) EXPECT_EQ(s.*stage, stage == c.stage) << c.name;
  }
  // A NaN runs its stage, with the default value.
  VideoAdjustments nan;
  nan.gamma = kNaN;
  EXPECT_EQ(LookChain::stagesFor(nan).values.gamma, 1.0);
}

TEST(LookChain, BackgroundOnlyAdjustmentsLeaveThePictureAsItIs) {
  const Image img = varied(16, 8);
  VideoAdjustments a;
  a.backgroundStyle = BackgroundStyle::bokeh;
  a.backgroundAmount = 0.9;
  // Background values turn no stage on, so apply() must hand back the input's pixels exactly.
  const Image out = LookChain::apply(a, img);
  ASSERT_EQ(out.rect(), img.rect());
  EXPECT_FALSE(out.isInfinite());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(out.at(x, y), img.at(x, y));
}

TEST(LookChain, TheBuiltInLooksTurnThePictureTheirWay) {
  const Image img = varied(48, 27);
  const Means original = measure(img);
  const Means golden = measure(LookChain::apply(withLook("golden"), img));
  const Means cool = measure(LookChain::apply(withLook("cool"), img));
  const Means broadcast = measure(LookChain::apply(withLook("broadcast"), img));
  // Golden raises the temperature to 7700 K and cool lowers it to 5700 K, so mean red minus blue
  // must move by more than 0.03 each way.
  EXPECT_GT(golden.redMinusBlue, original.redMinusBlue + 0.03);
  EXPECT_LT(cool.redMinusBlue, original.redMinusBlue - 0.03);
  // Broadcast raises contrast, saturation and vibrance, which must widen both the luma spread and
  // the chroma.
  EXPECT_GT(broadcast.lumaSpread, original.lumaSpread);
  EXPECT_GT(broadcast.chroma, original.chroma);

  const Image noir = LookChain::apply(withLook("noir"), img);
  const Image neutral = LookChain::apply(withLook("neutral"), img);
  // Samples every seventh column and fifth row. Noir has saturation 0, so red and blue match;
  // neutral is all defaults, so no stage runs and pixels are exact copies.
  for (int y = 0; y < 27; y += 5) {
    for (int x = 0; x < 48; x += 7) {
      EXPECT_NEAR(noir.at(x, y).r, noir.at(x, y).b, 1e-5f);
      EXPECT_EQ(neutral.at(x, y), img.at(x, y));
    }
  }
  // The vignette darkens the corners against the centre.
  EXPECT_LT(noir.at(0, 0).g, 0.8f * noir.at(24, 13).g);
}

TEST(LookChain, TheVignetteFallsOffOverARadiusOfOnePointEightHalfDiagonals) {
  // A flat grey frame 40 x 30 (half-diagonal 25 pixels): the brightness left at a distance d,
  // in half-diagonals from the centre, is 1 - intensity * (2d / 1.8)^2, never below black.
  Image grey(PixelRect{0, 0, 40, 30});
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) grey.at(x, y) = {0.5f, 0.5f, 0.5f, 1};
  for (const double intensity : {0.3, 0.5, 1.0}) {
    VideoAdjustments a;
    a.vignette = intensity;
    const Image out = LookChain::apply(a, grey);
    for (const auto& [x, y] : {std::pair{20, 15}, {30, 15}, {35, 25}, {0, 0}, {39, 29}, {5, 20}}) {
      // Worked case at (0,0): d = hypot(-19.5, -14.5) / 25 = 0.972, so (2d / 1.8)^2 = 1.166.
      // Intensity 0.3 keeps 0.650, giving green 0.325, while intensity 1.0 goes below zero and
      // clamps to black.
      const double d = std::hypot(x + 0.5 - 20, y + 0.5 - 15) / 25;
      const double kept = std::max(0.0, 1 - intensity * std::pow(2 * d / 1.8, 2));
      EXPECT_NEAR(out.at(x, y).g, 0.5 * kept, 1e-5) << "intensity " << intensity << " at " << x << "," << y;
    }
  }
}

TEST(LookChain, HostileValuesGiveTheLookOfTheClampedValues) {
  VideoAdjustments hostile;
  hostile.temperature = 0;
  hostile.exposureEV = 40;
  hostile.gamma = -1;
  hostile.sharpness = 1e9;
  hostile.vignette = kNaN;
  hostile.saturation = kNaN;
  const Image img = varied(24, 12);
  // Both runs must be finite and agree in green within 1e-5 at every pixel, so limiting inside
  // apply() matches limiting beforehand.
  const Image out = LookChain::apply(hostile, img);
  const Image clamped = LookChain::apply(hostile.clampedToSliderRanges(), img);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 24; ++x) {
      const Rgba p = out.at(x, y);
      ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b));
      ASSERT_NEAR(p.g, clamped.at(x, y).g, 1e-5f);
    }
  }
}

}  // namespace
}  // namespace orvella
