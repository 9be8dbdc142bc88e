/*
 * Checks ImageFilters on small hand-made images. It covers the mass and spread of the Gaussian
 * blur and the shape of the bokeh kernel. It also covers blending with a mask, the colour matrix,
 * multiply and clamp operators, sharpening at an edge, and the vignette falloff. Colour filters
 * are checked on transparent and half-covered pixels. impulse and total are the helpers for the
 * mass checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/image/ColorConversion.h"
#include "platform/image/ImageFilters.h"

namespace orvella {
namespace {

namespace IF = ImageFilters;

// One opaque white pixel at the centre, transparent elsewhere.
Image impulse(int size) {
  Image img(PixelRect{0, 0, size, size});
  img.at(size / 2, size / 2) = {1, 1, 1, 1};
  return img;
}

// Sums alpha as the image's mass.
double total(const Image& img) {
  double s = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) s += img.at(x, y).a;
  return s;
}

TEST(ImageFilters, GaussianBlurKeepsMassAndHasTheRequestedSpread) {
  const Image blurred = IF::gaussianBlur(impulse(41), 3.0);
  EXPECT_NEAR(total(blurred), 1.0, 1e-4);
  double variance = 0;
  for (int x = 0; x < 41; ++x) {
    double column = 0;
    for (int y = 0; y < 41; ++y) column += blurred.at(x, y).a;
    // The second moment of the column sums about the centre column 20 is the variance, which
    // should be sigma squared, i.e. 9.
    variance += column * (x - 20) * (x - 20);
  }
  EXPECT_NEAR(variance, 9.0, 0.2);  // a little less: the kernel ends at 3 sigma
  // A clamped flat image stays flat up to its edges; a finite one darkens towards them.
  const Image flat(PixelRect{0, 0, 12, 12}, {0.3f, 0.3f, 0.3f, 1});
  // The clamped image repeats its edge, so the corner keeps its value.
  EXPECT_NEAR(IF::gaussianBlur(flat.clampedToExtent(), 4).at(0, 0).r, 0.3f, 1e-5f);
  // The finite image reads transparent beyond the corner, so less than 0.6 of the kernel's weight
  // lands on colour.
  EXPECT_LT(IF::gaussianBlur(flat, 4).at(0, 0).a, 0.6f);
  EXPECT_EQ(IF::gaussianBlur(flat, 0).at(3, 3), flat.at(3, 3));
}

TEST(ImageFilters, BokehKernelIsANormalisedDiscWithABrighterRing) {
  int r = 0;
  const auto k = IF::bokehKernel(20, 0.2f, 0.1f, 1, r);
  const int n = 2 * r + 1;
  // ceil(20 + 1 / 2) = 21.
  EXPECT_EQ(r, 21);
  EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-5);
  auto w = [&](int dx, int dy) { return k[static_cast<std::size_t>((dy + r) * n + dx + r)]; };
  EXPECT_NEAR(w(0, 0), w(10, 0), 1e-9);
  // The inner radius is 18, so at rho 19 the ring factor is 1 and the weight is 1.2 times the
  // centre's.
  EXPECT_NEAR(w(0, 19) / w(0, 0), 1.2f, 1e-5);  // inside the ring: 1 + ringAmount
  // At rho 20 the disc coverage is 0.5, and at rho 19 it is 1.
  EXPECT_NEAR(w(20, 0) / w(19, 0), 0.5f, 1e-5);  // on the edge: half covered
  EXPECT_EQ(w(21, 0), 0.0f);
  // rho is about 21.2, beyond radius + softness / 2.
  EXPECT_EQ(w(15, 15), 0.0f);  // beyond the disc

  int r6 = 0;
  const auto k6 = IF::bokehKernel(6, 0.2f, 0.1f, 1, r6);
  const Image blurred = IF::bokehBlur(impulse(21), 6, 0.2f, 0.1f, 1);
  EXPECT_NEAR(total(blurred), 1.0, 1e-4);
  // For an impulse, the centre of the blur equals the kernel's centre weight.
  EXPECT_NEAR(blurred.at(10, 10).a, k6[k6.size() / 2], 1e-7);
  // A radius below 0.5 returns the input unchanged.
  EXPECT_EQ(IF::bokehBlur(impulse(5), 0.4f, 0.2f, 0.1f, 1).at(2, 2).a, 1.0f);
}

TEST(ImageFilters, BlendWithMaskAndCompositingOperators) {
  const Image a(PixelRect{0, 0, 3, 1}, {1, 0, 0, 1}), b(PixelRect{0, 0, 3, 1}, {0, 0, 1, 1});
  Image mask(PixelRect{0, 0, 3, 1});
  mask.at(0, 0) = {0, 0, 0, 1};
  mask.at(1, 0) = {0.5f, 0.5f, 0.5f, 1};
  mask.at(2, 0) = {1, 1, 1, 1};
  const Image blend = IF::blendWithMask(a, b, mask);
  EXPECT_EQ(blend.at(0, 0), b.at(0, 0));
  EXPECT_EQ(blend.at(1, 0), (Rgba{0.5f, 0, 0.5f, 1}));
  EXPECT_EQ(blend.at(2, 0), a.at(0, 0));

  // 1 - mask in every component, colour and alpha alike.
  const Image w = IF::colorMatrix(mask, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {-1, 0, 0, 0}, {1, 1, 1, 1});
  EXPECT_EQ(w.at(1, 0), (Rgba{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(w.at(2, 0), Rgba{});
  const Image product = IF::multiplyCompositing(Image(PixelRect{0, 0, 3, 1}, {0.8f, 0.4f, 0.2f, 1}), w);
  // 0.8 x 0.5 = 0.4, and so on; the alpha of 1 times 0.5 gives 0.5.
  EXPECT_EQ(product.at(1, 0), (Rgba{0.4f, 0.2f, 0.1f, 0.5f}));

  const Image clamped = IF::colorClamp(Image(PixelRect{0, 0, 1, 1}, {1.5f, -0.5f, 0.5f, 1}), {0, 0, 0, 0}, {1, 1, 1, 1});
  // Alpha is 1, so unpremultiplying changes nothing: 1.5 becomes 1 and -0.5 becomes 0.
  EXPECT_EQ(clamped.at(0, 0), (Rgba{1, 0, 0.5f, 1}));
}

TEST(ImageFilters, SharpenLuminanceRaisesEdgesAndLeavesChromaDifferences) {
  Image edge(PixelRect{0, 0, 10, 3});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) edge.at(x, y) = x < 5 ? Rgba{0.3f, 0.2f, 0.2f, 1} : Rgba{0.7f, 0.6f, 0.6f, 1};
  // Clamped so the frame's border is not sharpened; cropping makes it finite again over the
  // original pixels.
  const Image sharp = IF::sharpenLuminance(edge.clampedToExtent(), 0.5f).cropped(edge.rect());
  EXPECT_LT(sharp.at(4, 1).g, 0.2f);
  EXPECT_GT(sharp.at(5, 1).g, 0.6f);
  EXPECT_NEAR(sharp.at(4, 1).r - sharp.at(4, 1).g, 0.1f, 1e-6f);
  EXPECT_NEAR(sharp.at(0, 1).g, 0.2f, 1e-6f);  // flat areas unchanged
}

TEST(ImageFilters, VignetteDarkensTowardsTheCornersOnly) {
  const Image flat(PixelRect{0, 0, 64, 36}, {0.5f, 0.5f, 0.5f, 1});
  const Image v = IF::vignette(flat, 0.45f, 1.8f);
  // At the centre, d is near 0 and the pixel is essentially unchanged.
  EXPECT_NEAR(v.at(32, 18).r, 0.5f, 2e-3f);
  EXPECT_LT(v.at(0, 0).r, 0.5f * 0.5f);
  EXPECT_LT(v.at(0, 0).r, v.at(0, 18).r);
  EXPECT_EQ(v.at(0, 0).a, 1.0f);
}

TEST(ImageFilters, ColourFiltersKeepTransparentPixelsTransparent) {
  Image img(PixelRect{0, 0, 2, 1});
  img.at(1, 0) = {0.25f, 0.1f, 0.05f, 0.5f};
  for (const Image& out : {IF::exposureAdjust(img, 1), IF::gammaAdjust(img, 0.7f), IF::colorControls(img, 0.1f, 1.2f, 2),
                           IF::vibrance(img, 1), IF::temperatureAndTint(img, 6500, 0, 4000, 10),
                           IF::colorMonochrome(img, {0, 0, 1}, 1)}) {
    EXPECT_EQ(out.at(0, 0), Rgba{});
    EXPECT_EQ(out.at(1, 0).a, 0.5f);
    EXPECT_FALSE(std::isnan(out.at(1, 0).r));
  }
  // Premultiplied in, premultiplied out: exposure of half-covered colour scales the colour.
  const Rgba e = IF::exposureAdjust(img, 1).at(1, 0);
  // Input colour 0.25 / 0.5 = 0.5; exposure doubles it in linear light.
  EXPECT_NEAR(ColorConversion::srgbToLinear(e.r / e.a), 2 * ColorConversion::srgbToLinear(0.5f), 1e-5f);
}

}  // namespace
}  // namespace orvella
