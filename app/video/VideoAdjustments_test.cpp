/*
 * Checks the adjustments type, the built-in looks and the background style names with table-driven
 * cases: JSON decoding and round trips, the strict thresholds of needsBackgroundPass, IEEE
 * equality, clamping of out-of-range and non-finite values, and the order and effect of
 * LookPreset::builtIn. Each table row starts from a fresh copy of its base value, so one row's
 * change never reaches the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/video/LookPreset.h"
#include "app/video/VideoAdjustments.h"

namespace orvella {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(VideoAdjustmentsJson, MissingOrNullKeysTakeDefaultsAndWrongTypesOrUnknownStylesFail) {
  VideoAdjustments bokeh;
  bokeh.backgroundStyle = BackgroundStyle::bokeh;
  bokeh.backgroundAmount = 0.3;
  struct Case {
    const char* text;
    std::optional<VideoAdjustments> expected;
  } cases[] = {
      {R"({})", VideoAdjustments()},
      {R"({"backgroundStyle":null})", VideoAdjustments()},
      {R"({"backgroundStyle":"bokeh","backgroundAmount":0.3})", bokeh},
      {R"({"backgroundStyle":"bokeh","backgroundAmount":0.3,"mirror":true})", bokeh},
      {R"({"backgroundStyle":"Blur"})", std::nullopt},
      {R"({"backgroundStyle":2})", std::nullopt},
      {R"({"temperature":"6500"})", std::nullopt},
      {R"({"gamma":true})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  // An unknown key such as mirror is ignored. A style must be one of the exact lowercase raw
  // values, and every number must be a JSON number: a string, a boolean or a top-level array fails
  // the whole decode instead of taking the default.
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode<VideoAdjustments>(c.text), c.expected) << c.text;
  }
}

TEST(VideoAdjustmentsJson, EncodesAllSixteenKeysAndReadsBackEqual) {
  VideoAdjustments odd;
  odd.temperature = 6543.21;
  odd.tint = -12.5;
  odd.backgroundStyle = BackgroundStyle::blur;
  odd.backgroundHue = -450;
  odd.backgroundSaturation = 0.123456789;
  // The odd value carries a hue below minus one turn, which the JSON round trip keeps as -450
  // without wrapping, and a nine-digit fraction that must come back bit for bit for == to hold.
  for (const auto& a : {VideoAdjustments(), odd}) {
    json::Value v = a.toJson();
    EXPECT_EQ(v.size(), 16u);
    auto text = json::encode(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::decode<VideoAdjustments>(*text), a);
  }
  EXPECT_EQ(VideoAdjustments().toJson()["backgroundStyle"], "none");
  VideoAdjustments nan;
  nan.gamma = kNaN;
  // JSON has no NaN, so encoding a value that holds one fails.
  EXPECT_FALSE(json::encodeValue(nan));
}

TEST(VideoAdjustments, NeedsBackgroundPassAtTheStrictThresholds) {
  VideoAdjustments base;
  base.backgroundStyle = BackgroundStyle::blur;
  // Both sit exactly at their thresholds, and the comparisons are strict, so this base still needs
  // no pass.
  base.backgroundAmount = 0.02;
  base.backgroundTint = 0.01;
  EXPECT_FALSE(base.needsBackgroundPass());

  struct Case {
    void (*change)(VideoAdjustments&);
    bool expected;
  } cases[] = {
      {[](VideoAdjustments& a) { a.backgroundAmount = 0.0201; }, true},
      {[](VideoAdjustments& a) { a.backgroundTint = 0.0101; }, true},
      {[](VideoAdjustments& a) { a.backgroundBrightness = -0.01; }, true},
      {[](VideoAdjustments& a) { a.backgroundSaturation = 0.99; }, true},
      {[](VideoAdjustments& a) { a.backgroundHue = 120; }, false},
      {[](VideoAdjustments& a) { a.backgroundAmount = kNaN; }, false},
      {[](VideoAdjustments& a) {
         a.backgroundStyle = BackgroundStyle::none;
         a.backgroundAmount = 1;
         a.backgroundTint = 1;
         a.backgroundBrightness = 0.4;
       },
       false},
  };
  // A NaN amount compares false with 0.02 and adds nothing. The hue never counts. Style none turns
  // the pass off whatever the other values are.
  for (const auto& c : cases) {
    VideoAdjustments a = base;
    c.change(a);
    EXPECT_EQ(a.needsBackgroundPass(), c.expected);
  }
  base.backgroundStyle = BackgroundStyle::bokeh;
  base.backgroundSaturation = 1.5;
  EXPECT_TRUE(base.needsBackgroundPass());
}

TEST(VideoAdjustments, EqualityComparesEveryFieldByIEEE) {
  VideoAdjustments a, b;
  b.backgroundHue = 10;
  EXPECT_NE(a, b);
  b = a;
  // -0.0 equals 0.0 under IEEE, so the defaulted == counts them as the same.
  b.tint = -0.0;
  EXPECT_EQ(a, b);
  b.vibrance = kNaN;
  EXPECT_NE(b, b);
}

TEST(VideoAdjustments, ClampsEveryValueToItsSliderRangeAndReplacesNaN) {
  VideoAdjustments hostile;
  hostile.temperature = 0;
  hostile.tint = kInf;
  hostile.exposureEV = -40;
  hostile.brightness = kNaN;
  hostile.contrast = -3;
  hostile.saturation = 1e9;
  hostile.vibrance = -kInf;
  hostile.sharpness = 99;
  hostile.gamma = -1;
  hostile.vignette = kNaN;
  hostile.backgroundAmount = 1e12;
  hostile.backgroundHue = kInf;
  hostile.backgroundTint = -5;
  hostile.backgroundBrightness = 3;
  hostile.backgroundSaturation = kNaN;
  // Finite values out of range and infinities land on the nearer bound (tint inf gives 60,
  // vibrance -inf gives -1). NaN takes the field's default. The hue has no bound, so its infinity
  // also takes the default 0.
  const VideoAdjustments c = hostile.clampedToSliderRanges();
  EXPECT_EQ(c.temperature, 4000);
  EXPECT_EQ(c.tint, 60);
  EXPECT_EQ(c.exposureEV, -1.5);
  EXPECT_EQ(c.brightness, 0);
  EXPECT_EQ(c.contrast, 0.7);
  EXPECT_EQ(c.saturation, 2);
  EXPECT_EQ(c.vibrance, -1);
  EXPECT_EQ(c.sharpness, 1.5);
  EXPECT_EQ(c.gamma, 0.6);
  EXPECT_EQ(c.vignette, 0);
  EXPECT_EQ(c.backgroundAmount, 1);
  EXPECT_EQ(c.backgroundHue, 0);
  EXPECT_EQ(c.backgroundTint, 0);
  EXPECT_EQ(c.backgroundBrightness, 0.4);
  EXPECT_EQ(c.backgroundSaturation, 1);

  // Values inside the ranges, every built-in look among them, pass unchanged.
  for (const auto& look : LookPreset::builtIn()) {
    VideoAdjustments a;
    look.applyTo(a);
    // -1234.5 is finite, so clamping keeps it as it is and does not wrap it.
    a.backgroundHue = -1234.5;
    EXPECT_EQ(a.clampedToSliderRanges(), a) << look.name;
  }
}

TEST(LookPreset, BuiltInLooksInOrderAndApplyingKeepsTheBackground) {
  const auto& looks = LookPreset::builtIn();
  ASSERT_EQ(looks.size(), 5u);
  const char* names[] = {"Neutral", "Broadcast", "Golden Hour", "Cool Studio", "Noir"};
  const char* ids[] = {"neutral", "broadcast", "golden", "cool", "noir"};
  for (std::size_t i = 0; i < looks.size(); ++i) {
    EXPECT_EQ(looks[i].name, names[i]);
    EXPECT_EQ(looks[i].id, ids[i]);
  }
  EXPECT_EQ(looks[2].temperature, 7700);
  EXPECT_EQ(looks[3].tint, -2);
  EXPECT_EQ(looks[4].saturation, 0);

  VideoAdjustments a;
  looks[4].applyTo(a);
  a.backgroundStyle = BackgroundStyle::bokeh;
  a.backgroundAmount = 0.8;
  // Neutral applied over Noir brings every look value back to its default, while the bokeh
  // background set in between survives.
  looks[0].applyTo(a);
  VideoAdjustments expected;
  expected.backgroundStyle = BackgroundStyle::bokeh;
  expected.backgroundAmount = 0.8;
  EXPECT_EQ(a, expected);
  EXPECT_TRUE(looks[0].matches(a));
  EXPECT_FALSE(looks[1].matches(a));
  a.gamma = 1.0000001;
  // matches compares exactly, so a gamma off by 1e-7 no longer counts as Neutral.
  EXPECT_FALSE(looks[0].matches(a));
}

TEST(BackgroundStyle, RawValuesAreExactAndCaseSensitive) {
  EXPECT_EQ(BackgroundStyles::allCases[0], BackgroundStyle::none);
  EXPECT_EQ(BackgroundStyles::allCases[2], BackgroundStyle::bokeh);
  for (BackgroundStyle s : BackgroundStyles::allCases) {
    // Every style's raw value reads back as the same style. Matching is exact, so capitals, an
    // empty string or a trailing space give none.
    EXPECT_EQ(BackgroundStyles::fromRawValue(BackgroundStyles::rawValue(s)), s);
  }
  EXPECT_EQ(BackgroundStyles::fromRawValue("Blur"), std::nullopt);
  EXPECT_EQ(BackgroundStyles::fromRawValue(""), std::nullopt);
  EXPECT_EQ(BackgroundStyles::fromRawValue("bokeh "), std::nullopt);
}

}  // namespace
}  // namespace orvella
