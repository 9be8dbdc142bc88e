/*
 * Checks the conversions of ImageContext and the pictures of PreviewImage::fromFrame. It covers a
 * '420v' round trip at even and odd sizes, NaN and uncovered pixels when rendering, and grey
 * input. For previews it checks full and halved sizes, block means, extreme codes, and a null
 * result for a BGRA buffer. testFrame builds a deterministic frame with padded rows, and the last
 * test compares every halved pixel on random frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "platform/image/ColorConversion.h"
#include "platform/image/ImageContext.h"
#include "platform/image/PreviewImage.h"

namespace orvella {
namespace {

// A '420v' frame with a luma ramp and in-gamut chroma varying per block.
PixelBufferRef testFrame(int w, int h) {
  auto f = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->baseAddress(0)[y * f->bytesPerRow(0) + x] = static_cast<std::uint8_t>(60 + (x * 7 + y * 3) % 120);
  for (int y = 0; y < f->planeHeight(1); ++y) {
    for (int x = 0; x < f->planeWidth(1); ++x) {
      // Cb runs over 118 to 134 across columns and Cr over 124 to 130 across rows, so each block
      // has its own chroma in gamut.
      f->baseAddress(1)[y * f->bytesPerRow(1) + 2 * x] = static_cast<std::uint8_t>(118 + (x % 5) * 4);
      f->baseAddress(1)[y * f->bytesPerRow(1) + 2 * x + 1] = static_cast<std::uint8_t>(124 + (y % 3) * 3);
    }
  }
  return f;
}

TEST(ImageContext, A420vFrameSurvivesTheRoundTripThroughAnImage) {
  // The odd size 59x33 leaves chroma blocks that are one pixel wide or high at the right and
  // bottom.
  for (auto [w, h] : {std::pair{60, 34}, std::pair{59, 33}}) {
    const auto frame = testFrame(w, h);
    // Padded rows make sure makeImage and render step by bytesPerRow and not by width.
    ASSERT_GT(frame->bytesPerRow(0), static_cast<std::size_t>(w));  // padded rows
    const Image img = ImageContext::makeImage(*frame);
    EXPECT_EQ(img.rect(), (PixelRect{0, 0, w, h}));
    auto out = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
    ImageContext::render(img, *out);
    for (int plane = 0; plane < 2; ++plane) {
      // The chroma plane holds two bytes per sample.
      const int bytes = frame->planeWidth(plane) * (plane ? 2 : 1);
      for (int y = 0; y < frame->planeHeight(plane); ++y) {
        for (int x = 0; x < bytes; ++x) {
          // A tolerance of one code allows for rounding on the way through float.
          ASSERT_NEAR(out->baseAddress(plane)[y * out->bytesPerRow(plane) + x],
                      frame->baseAddress(plane)[y * frame->bytesPerRow(plane) + x], 1)
              << w << "x" << h << " plane " << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ImageContext, RendersNaNAndUncoveredAreasSafely) {
  // A 2x2 image rendered into a 4x2 buffer, so columns 2 and 3 are not covered by the image.
  Image img(PixelRect{0, 0, 2, 2}, {1, 1, 1, 1});
  img.at(1, 1) = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 1};
  auto out = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 4, 2);
  ImageContext::render(img, *out);
  EXPECT_EQ(out->baseAddress(0)[0], 235);
  // A NaN component gives a NaN luma, which render writes as 0.
  EXPECT_EQ(out->baseAddress(0)[out->bytesPerRow(0) + 1], 0);  // NaN luma
  EXPECT_EQ(out->baseAddress(0)[3], 16);                      // not covered: black
  // The second chroma block covers only uncovered pixels, so it gets the neutral chroma of black.
  EXPECT_EQ(out->baseAddress(1)[2], 128);

  auto mask = PixelBuffer::create(PixelFormat::oneComponent8, 3, 1);
  mask->baseAddress(0)[0] = 0;
  // 51 / 255 = 0.2, the value checked below.
  mask->baseAddress(0)[1] = 51;
  mask->baseAddress(0)[2] = 255;
  const Image grey = ImageContext::makeImage(*mask);
  EXPECT_EQ(grey.at(1, 0), (Rgba{0.2f, 0.2f, 0.2f, 1}));
}

TEST(PreviewImage, FullAndHalvedPicturesOfAFrame) {
  const auto frame = testFrame(63, 35);
  // false asks for the full size, so the frame's 63x35 pixels are kept.
  const PreviewImage full = PreviewImage::fromFrame(*frame, false);
  ASSERT_EQ(full.width(), 63);
  ASSERT_EQ(full.height(), 35);
  const Image reference = ImageContext::makeImage(*frame);
  // The first corner, the last corner and an interior pixel.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{62, 34}, std::pair{17, 20}}) {
    const std::uint8_t* p = full.pixel(x, y);
    EXPECT_NEAR(p[2], ColorConversion::unitToByte(reference.at(x, y).r), 1);
    EXPECT_NEAR(p[1], ColorConversion::unitToByte(reference.at(x, y).g), 1);
    EXPECT_NEAR(p[0], ColorConversion::unitToByte(reference.at(x, y).b), 1);
    EXPECT_EQ(p[3], 255);
  }
  const PreviewImage half = PreviewImage::fromFrame(*frame, true);
  // Odd sizes round up: 63 gives 32 and 35 gives 18.
  EXPECT_EQ(half.width(), 32);
  EXPECT_EQ(half.height(), 18);
  const auto* y0 = frame->baseAddress(0);
  const std::size_t s = frame->bytesPerRow(0);
  // Halved pixel (1, 1) covers luma rows 2 and 3 and columns 2 and 3. Its chroma is row 1 of the
  // chroma plane at bytes 2 and 3.
  const float meanLuma = (y0[2 * s + 2] + y0[2 * s + 3] + y0[3 * s + 2] + y0[3 * s + 3]) / 4.0f;
  const auto* c = frame->baseAddress(1) + frame->bytesPerRow(1);
  EXPECT_NEAR(half.pixel(1, 1)[1], ColorConversion::unitToByte(ColorConversion::fromYCbCr(meanLuma, c[2], c[3]).g), 1);
  // Extremes stay in range: white, black and out-of-gamut codes.
  auto extremes = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 2, 2);
  // Luma 255 and 0 with Cb 255 and Cr 0 decode outside 0...1, so the preview has to limit them to
  // bytes.
  extremes->baseAddress(0)[0] = 255;
  extremes->baseAddress(0)[1] = 0;
  extremes->baseAddress(1)[0] = 255;
  extremes->baseAddress(1)[1] = 0;
  const PreviewImage e = PreviewImage::fromFrame(*extremes, false);
  EXPECT_EQ(e.pixel(0, 0)[0], 255);
  EXPECT_EQ(e.pixel(1, 0)[2], 0);
  // A BGRA buffer gives a null preview.
  EXPECT_TRUE(PreviewImage::fromFrame(*PixelBuffer::create(PixelFormat::bgra32, 4, 4), false).isNull());
}

// Every pixel of a halved preview, on frames of random codes (out-of-gamut and extreme ones
// included) wide enough for the four-pixel steps and their odd remainders.
TEST(PreviewImage, EveryHalvedPixelIsItsBlocksMeanLumaWithItsChroma) {
  // A fixed seed makes the random frames the same on every run.
  std::mt19937 rng(7);
  for (auto [w, h] : {std::pair{64, 6}, std::pair{67, 5}, std::pair{1920, 4}}) {
    auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
    for (int p = 0; p < 2; ++p) {
      for (int y = 0; y < frame->planeHeight(p); ++y) {
        // (p + 1) covers both bytes of each chroma sample in plane 1.
        for (int x = 0; x < frame->planeWidth(p) * (p + 1); ++x) {
          frame->baseAddress(p)[y * frame->bytesPerRow(p) + x] = static_cast<std::uint8_t>(rng());
        }
      }
    }
    const PreviewImage half = PreviewImage::fromFrame(*frame, true);
    ASSERT_EQ(half.width(), (w + 1) / 2);
    int worst = 0;
    for (int oy = 0; oy < half.height(); ++oy) {
      for (int ox = 0; ox < half.width(); ++ox) {
        // At odd sizes the missing column or row repeats the last one; e.g. w = 67, ox = 33: x0 =
        // x1 = 66.
        const int x0 = 2 * ox, x1 = std::min(x0 + 1, w - 1), y0 = 2 * oy, y1 = std::min(y0 + 1, h - 1);
        auto luma = [&](int x, int y) { return frame->baseAddress(0)[y * frame->bytesPerRow(0) + x]; };
        const float mean = (luma(x0, y0) + luma(x1, y0) + luma(x0, y1) + luma(x1, y1)) / 4.0f;
        const std::uint8_t* c = frame->baseAddress(1) + oy * frame->bytesPerRow(1) + 2 * ox;
        const Rgb expected = ColorConversion::fromYCbCr(mean, c[0], c[1]);
        const std::uint8_t* p = half.pixel(ox, oy);
        worst = std::max({worst, std::abs(p[2] - ColorConversion::unitToByte(expected.r)),
                          std::abs(p[1] - ColorConversion::unitToByte(expected.g)),
                          std::abs(p[0] - ColorConversion::unitToByte(expected.b)), std::abs(p[3] - 255)});
      }
    }
    // The largest difference of any component over all pixels of the frame.
    EXPECT_LE(worst, 1) << w << " x " << h;
  }
}

}  // namespace
}  // namespace orvella
