/*
 * Checks the background treatment on small synthetic frames: a red "person" on the left and blue
 * on the right, with masks filled pixel by pixel. The tests cover mask hardening values, hue
 * wrapping and parameter arithmetic, then processBackground for full, empty and half masks. They
 * also cover the missing-mask and failing-segmenter paths, which must return the frame unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/video/BackgroundTreatment.h"
#include "app/video/VideoTestFrames.h"
#include "platform/image/ColorConversion.h"
#include "platform/image/ImageContext.h"
#include "platform/segmentation/FakePersonSegmenter.h"

namespace orvella {
namespace {

using BT = BackgroundTreatment;

// A per-channel tolerance of 1e-6 treats a pixel as unchanged while allowing float rounding.
void expectSame(const Rgba& a, const Rgba& b) {
  EXPECT_NEAR(a.r, b.r, 1e-6f);
  EXPECT_NEAR(a.g, b.g, 1e-6f);
  EXPECT_NEAR(a.b, b.b, 1e-6f);
  EXPECT_NEAR(a.a, b.a, 1e-6f);
}

// One colour, fully opaque, covering w × h from the origin.
Image opaque(int w, int h, Rgb c) { return Image(PixelRect{0, 0, w, h}, Rgba::opaque(c)); }

// Left of `split` red (the person), right of it blue.
Image redPersonOnBlue(int w, int h, int split) {
  Image img(PixelRect{0, 0, w, h});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at(x, y) = x < split ? Rgba{0.9f, 0.1f, 0.1f, 1} : Rgba{0.1f, 0.1f, 0.9f, 1};
  return img;
}

// Writes each row at its bytesPerRow offset because a row may be padded past w bytes. In these
// tests 255 marks the person and 0 marks the background.
PixelBufferRef maskBuffer(int w, int h, std::uint8_t (*value)(int x, int y)) {
  auto m = PixelBuffer::create(PixelFormat::oneComponent8, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m->baseAddress(0)[y * m->bytesPerRow(0) + x] = value(x, y);
  return m;
}

// Only the background fields are set, so brightness and saturation keep their defaults and the
// colour step stays off (see plain below).
VideoAdjustments background(BackgroundStyle style, double amount, double tint = 0, double hue = 0) {
  VideoAdjustments a;
  a.backgroundStyle = style;
  a.backgroundAmount = amount;
  a.backgroundTint = tint;
  a.backgroundHue = hue;
  return a;
}

TEST(BackgroundTreatment, HardeningMapsTheSoftMaskOntoZeroToOne) {
  const struct {
    float in, out;
  } cases[] = {{0, 0}, {0.03f, 0}, {0.105f, 0.5f}, {0.18f, 1}, {0.5f, 1}, {1, 1}, {0.0675f, 0.25f}};
  for (const auto& c : cases) {
    const Image hard = BT::hardenedPersonMask(opaque(1, 1, {c.in, c.in, c.in}));
    EXPECT_NEAR(hard.at(0, 0).r, c.out, 1e-5f) << c.in;
    EXPECT_EQ(hard.at(0, 0).g, hard.at(0, 0).r);
    EXPECT_EQ(hard.at(0, 0).a, 1.0f);
  }
}

TEST(BackgroundTreatment, TintColourWrapsTheHueIntoOneTurn) {
  const struct {
    double degrees;
    Rgb color;
  } cases[] = {{0, {1, 0, 0}}, {180, {0, 1, 1}}, {-180, {0, 1, 1}}, {120, {0, 1, 0}},
               {360, {1, 0, 0}}, {450, {0.5f, 1, 0}}, {-90, {0.5f, 0, 1}}};
  for (const auto& c : cases) {
    const Rgb t = BT::tintColor(c.degrees);
    EXPECT_NEAR(t.r, c.color.r, 1e-5f) << c.degrees;
    EXPECT_NEAR(t.g, c.color.g, 1e-5f) << c.degrees;
    EXPECT_NEAR(t.b, c.color.b, 1e-5f) << c.degrees;
  }
}

TEST(BackgroundTreatment, ParametersFollowTheFrameHeightAndTheLimitedAmount) {
  const auto blur1080 = BT::parametersFor(background(BackgroundStyle::blur, 0.6), 1080);
  EXPECT_TRUE(blur1080.blur);
  EXPECT_NEAR(blur1080.blurSigma, 45.36, 1e-9);
  const auto bokeh1080 = BT::parametersFor(background(BackgroundStyle::bokeh, 0.6), 1080);
  EXPECT_TRUE(bokeh1080.bokeh);
  // The small sigma ignores the amount: 0.25 × 1080 × 0.125 = 33.75, and at 720 it is 22.5.
  EXPECT_NEAR(bokeh1080.bokehSmallSigma, 33.75, 1e-9);
  EXPECT_NEAR(bokeh1080.bokehRadius, 25.92, 1e-9);
  const auto bokeh720 = BT::parametersFor(background(BackgroundStyle::bokeh, 0.6), 720);
  EXPECT_NEAR(bokeh720.bokehSmallSigma, 22.5, 1e-9);
  EXPECT_NEAR(bokeh720.bokehRadius, 17.28, 1e-9);

  // 0.02 is not above the threshold, so there is no blur even though a tint is requested.
  EXPECT_FALSE(BT::parametersFor(background(BackgroundStyle::blur, 0.02, 0.5), 1080).blur);
  // The amount is clamped to 1, so the sigma is 1080 × 1 × 0.07 = 75.6.
  EXPECT_NEAR(BT::parametersFor(background(BackgroundStyle::blur, 1e12), 1080).blurSigma, 75.6, 1e-9);
  // Any comparison with NaN is false, so the style stays off.
  EXPECT_FALSE(BT::parametersFor(background(BackgroundStyle::blur, std::nan("")), 1080).blur);
  const auto plain = BT::parametersFor(background(BackgroundStyle::blur, 0.6), 1080);
  EXPECT_FALSE(plain.tint);
  EXPECT_FALSE(plain.color);
}

TEST(BackgroundTreatment, TheMaskDecidesWhatChanges) {
  const Image img = redPersonOnBlue(16, 8, 8);
  // Amount 0.02 switches the blur off, leaving only a full-strength tint at hue 120 (green).
  const auto tinted = background(BackgroundStyle::blur, 0.02, 1, 120);
  // All zero means the whole frame is background. The 4×2 mask is stretched by 4 onto the 16×8
  // image.
  const auto everywhere = maskBuffer(4, 2, [](int, int) -> std::uint8_t { return 0; });
  const auto nowhere = maskBuffer(4, 2, [](int, int) -> std::uint8_t { return 255; });
  const Image all = BT::processBackground(img, everywhere.get(), tinted);
  const Image none = BT::processBackground(img, nowhere.get(), tinted);
  for (int x : {0, 7, 8, 15}) {
    const float l = ColorConversion::luma(img.at(x, 3).rgb());
    // A full monochrome tint toward pure green maps each pixel to (0, luma, 0), even on the red
    // side, because the mask says nothing there is the person.
    EXPECT_NEAR(all.at(x, 3).g, l, 1e-5f);
    EXPECT_NEAR(all.at(x, 3).r, 0, 1e-5f);
    // All 255 marks everything as the person, so nothing may change.
    expectSame(none.at(x, 3), img.at(x, 3));
  }
  // No mask (a failed segmentation) leaves the image unchanged.
  const Image failed = BT::processBackground(img, nullptr, tinted);
  EXPECT_EQ(failed.at(9, 3), img.at(9, 3));
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 16, 8);
  FakePersonSegmenter segmenter(4, 4, [](double, double) -> std::uint8_t { return 0; });
  // Even while failing, the segmenter must have been given the camera frame itself, as checked
  // below.
  segmenter.setFailing(true);
  EXPECT_EQ(BT::processBackground(img, *frame, tinted, segmenter).at(9, 3), img.at(9, 3));
  EXPECT_EQ(segmenter.lastFrame(), frame.get());
}

TEST(BackgroundTreatment, TintWithoutBlurMovesOnlyTheBackgroundHalfwayToGreen) {
  const Image img = redPersonOnBlue(16, 8, 8);
  // Full-size mask: left half person, right half background.
  const auto mask = maskBuffer(16, 8, [](int x, int) -> std::uint8_t { return x < 8 ? 255 : 0; });
  const Image out = BT::processBackground(img, mask.get(), background(BackgroundStyle::blur, 0.02, 0.5, 120));
  expectSame(out.at(3, 4), img.at(3, 4));
  const Rgb c = img.at(12, 4).rgb();
  const float l = ColorConversion::luma(c);
  // Tint intensity 0.5 lands halfway between the original colour and (0, luma, 0).
  EXPECT_NEAR(out.at(12, 4).r, 0.5f * c.r, 1e-5f);
  EXPECT_NEAR(out.at(12, 4).g, 0.5f * c.g + 0.5f * l, 1e-5f);
  EXPECT_NEAR(out.at(12, 4).b, 0.5f * c.b, 1e-5f);
}

TEST(BackgroundTreatment, PersonExcludedBlurTakesItsColoursFromTheBackgroundOnly) {
  const Image img = redPersonOnBlue(32, 4, 16);
  Image mask(PixelRect{0, 0, 32, 4});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 32; ++x) mask.at(x, y) = x < 16 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
  // Sigma 3 reaches a few pixels across the edge at x = 16 without taking any of the person's red.
  const Image blurred = BT::personExcludedBlur(img, mask, 3);
  for (int x : {12, 15, 16, 20, 31}) {
    // Red stays at the background's 0.1 on both sides of the edge, so the person's 0.9 contributed
    // nothing to the average.
    EXPECT_NEAR(blurred.at(x, 1).r, 0.1f, 1e-4f) << x;
    EXPECT_NEAR(blurred.at(x, 1).b, 0.9f, 1e-4f) << x;
    EXPECT_EQ(blurred.at(x, 1).a, 1.0f);
  }
  // Beyond the blur's reach no background weight arrives: black, opaque.
  EXPECT_NEAR(blurred.at(0, 1).b, 0.0f, 1e-6f);
  EXPECT_EQ(blurred.at(0, 1).a, 1.0f);
}

TEST(BackgroundTreatment, BlurAndBokehKeepThePersonAndDoNotSpreadItIntoTheBackground) {
  // At height 54 and amount 0.8, blurSigma is 54 × 0.8 × 0.07 = 3.024 and bokehRadius is 54 × 0.8
  // × 0.04 = 1.728.
  const Image img = redPersonOnBlue(96, 54, 48);
  const auto mask = maskBuffer(96, 54, [](int x, int) -> std::uint8_t { return x < 48 ? 255 : 0; });
  for (BackgroundStyle style : {BackgroundStyle::blur, BackgroundStyle::bokeh}) {
    const Image out = BT::processBackground(img, mask.get(), background(style, 0.8));
    // x = 20 lies well inside the person, where the blend must give back the original exactly.
    expectSame(out.at(20, 27), img.at(20, 27));
    // Next to the person the background stays blue: the person was left out of (blur) or
    // replaced in (bokeh) what was blurred.
    EXPECT_NEAR(out.at(49, 27).r, 0.1f, 0.02f) << static_cast<int>(style);
    EXPECT_NEAR(out.at(49, 27).b, 0.9f, 0.02f) << static_cast<int>(style);
  }
}

}  // namespace
}  // namespace orvella
