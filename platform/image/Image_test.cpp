/*
 * Tests the Resampler's tap weights and the Image operations checked against them: sampling
 * outside the pixels, clamping, cropping, translation, scaling, compositing, unpremultiplying and
 * setting alpha. Most cases use ramp, whose pixels all differ, so a pixel read from the wrong
 * position fails the comparison.
 */
#include <gtest/gtest.h>

#include "platform/image/Image.h"
#include "platform/image/Resampler.h"

namespace orvella {
namespace {

// Red grows with x and green with y, each as a fraction of the size, so every pixel of a w x h
// ramp is distinct; blue 0.25 and alpha 1 stay constant. For w = 4, x = 2 gives red 0.5.
Image ramp(int w, int h) {
  Image img(PixelRect{0, 0, w, h});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at(x, y) = {x / float(w), y / float(h), 0.25f, 1};
  return img;
}

TEST(Resampler, ShrinkAveragesCoveredSamplesAndEnlargeInterpolates) {
  const Resampler half(4, 0.5, 2);
  // Each destination sample of a half-size shrink covers two source samples, so it has two taps;
  // destination 1 starts at source 2, with weight one half.
  ASSERT_EQ(half.end(0) - half.begin(0), 2);
  EXPECT_EQ(half.begin(1)->index, 2);
  EXPECT_FLOAT_EQ(half.begin(1)->weight, 0.5f);

  // 3 -> 2 covers 1.5 samples each: 1 and a half.
  const Resampler third(3, 2);
  // The weights of one destination sample sum to 1: sample 0 counts in full (1 / 1.5 = 2/3) and
  // half of sample 1 adds the other 1/3.
  float sum = 0;
  for (auto* t = third.begin(0); t != third.end(0); ++t) sum += t->weight;
  EXPECT_FLOAT_EQ(sum, 1.0f);
  EXPECT_FLOAT_EQ(third.begin(0)->weight, 2.0f / 3.0f);

  // x2: destination 1 sits at source 0.25 -> 0.75 of sample 0, 0.25 of sample 1;
  // destination 0 at -0.25 clamps to the edge sample.
  const Resampler twice(2, 2.0, 4);
  EXPECT_EQ(twice.begin(1)->index, 0);
  EXPECT_FLOAT_EQ(twice.begin(1)->weight, 0.75f);
  EXPECT_EQ(twice.begin(0)->index, 0);
  EXPECT_EQ((twice.begin(0) + 1)->index, 0);
}

TEST(Image, EdgeRulesCropsAndTranslations) {
  const Image img = ramp(4, 2);
  // Outside its rectangle a plain image reads as zero, while a clamped one repeats the nearest
  // edge pixel: (-5, 9) reads (0, 1).
  EXPECT_EQ(img.sample(-1, 0), Rgba{});
  EXPECT_EQ(img.clampedToExtent().sample(-5, 9), img.at(0, 1));
  EXPECT_TRUE(img.clampedToExtent().isInfinite());

  // The crop is the intersection with the image's rectangle: x runs 1...4, so the width is 3.
  const Image crop = img.cropped({1, 0, 10, 1});
  EXPECT_EQ(crop.rect(), (PixelRect{1, 0, 3, 1}));
  EXPECT_FALSE(crop.isInfinite());
  // A clamped image cropped beyond its pixels repeats the edge into the new rectangle.
  const Image grown = img.clampedToExtent().cropped({-2, 0, 8, 2});
  EXPECT_EQ(grown.at(-2, 1), img.at(0, 1));
  EXPECT_EQ(grown.at(5, 0), img.at(3, 0));

  // Translation moves the rectangle's origin and keeps the pixels: (11, -2) holds the pixel from
  // (1, 1).
  const Image moved = img.translated(10, -3);
  EXPECT_EQ(moved.rect(), (PixelRect{10, -3, 4, 2}));
  EXPECT_EQ(moved.at(11, -2), img.at(1, 1));
}

TEST(Image, ScalingAveragesWhenShrinkingAndKeepsConstantsWhenEnlarging) {
  const Image img = ramp(8, 4);
  const Image small = img.scaled(0.5, 0.5);
  ASSERT_EQ(small.rect(), (PixelRect{0, 0, 4, 2}));
  // At half size, destination (1, 1) covers source columns 2-3 and rows 2-3, so it is their plain
  // average.
  const Rgba expected = (img.at(2, 2) + img.at(3, 2) + img.at(2, 3) + img.at(3, 3)) * 0.25f;
  EXPECT_NEAR(small.at(1, 1).r, expected.r, 1e-6f);
  EXPECT_NEAR(small.at(1, 1).g, expected.g, 1e-6f);

  const Image flat(PixelRect{0, 0, 3, 3}, {0.2f, 0.4f, 0.6f, 1});
  // Enlarging a constant image leaves every sampled pixel at the constant, corners and centre
  // alike.
  const Image big = flat.scaled(8, 8);
  ASSERT_EQ(big.rect(), (PixelRect{0, 0, 24, 24}));
  for (int y : {0, 11, 23})
    for (int x : {0, 12, 23}) EXPECT_NEAR(big.at(x, y).g, 0.4f, 1e-6f);

  // A mask scaled to a frame covers it exactly.
  const Image mask(PixelRect{0, 0, 256, 144}, {1, 1, 1, 1});
  // 320/256 and 180/144 are both 1.25, and the test expects exactly 320 x 180; 63/256 checks a
  // factor without an exact binary value.
  EXPECT_EQ(mask.scaled(320.0 / 256, 180.0 / 144).rect(), (PixelRect{0, 0, 320, 180}));
  EXPECT_EQ(mask.scaled(63.0 / 256, 35.0 / 144).rect(), (PixelRect{0, 0, 63, 35}));
}

TEST(Image, CompositingUnpremultiplyingAndSettingAlpha) {
  const Image background(PixelRect{0, 0, 4, 4}, {0.2f, 0.2f, 0.2f, 1});
  const Image spot = Image(PixelRect{0, 0, 1, 1}, {0.5f, 0, 0, 0.5f}).translated(3, 3);
  const Image over = spot.compositedOver(background);
  EXPECT_EQ(over.rect(), background.rect());
  // Premultiplied over: source + background x (1 - alpha), so red 0.5 + 0.2 x 0.5 = 0.6 and green
  // 0 + 0.1.
  EXPECT_NEAR(over.at(3, 3).r, 0.5f + 0.2f * 0.5f, 1e-6f);
  EXPECT_NEAR(over.at(3, 3).g, 0.1f, 1e-6f);
  EXPECT_EQ(over.at(0, 0), background.at(0, 0));

  const Image half(PixelRect{0, 0, 1, 1}, {0.2f, 0.1f, 0.0f, 0.5f});
  // Colour is divided by alpha: 0.2 / 0.5 = 0.4. A zero-alpha pixel stays zero.
  EXPECT_EQ(half.unpremultiplied().at(0, 0), (Rgba{0.4f, 0.2f, 0.0f, 0.5f}));
  EXPECT_EQ(Image(PixelRect{0, 0, 1, 1}).unpremultiplied().at(0, 0), Rgba{});
  // Alpha is set to one only inside the given rectangle; {5, 5, 1, 1} leaves (0, 0) at 0.5.
  EXPECT_EQ(half.settingAlphaOne({0, 0, 1, 1}).at(0, 0).a, 1.0f);
  EXPECT_EQ(half.settingAlphaOne({5, 5, 1, 1}).at(0, 0).a, 0.5f);
}

}  // namespace
}  // namespace orvella
