#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/video/FrameRenderer.h"
#include "app/video/LookPreset.h"
#include "app/video/VideoTestFrames.h"
#include "platform/image/PaintedFrame.h"
#include "platform/segmentation/FakePersonSegmenter.h"

namespace orvella {
namespace {

using testing::byteAt;

struct Difference {
  double mean = 0;
  int worst = 0;
};

// Both planes, every byte a frame uses.
Difference compare(const PixelBuffer& a, const PixelBuffer& b) {
  Difference d;
  long total = 0, count = 0;
  for (int plane = 0; plane < 2; ++plane) {
    for (int y = 0; y < a.planeHeight(plane); ++y) {
      for (int x = 0; x < a.planeWidth(plane) * (plane + 1); ++x) {
        const int diff = std::abs(byteAt(a, plane, x, y) - byteAt(b, plane, x, y));
        total += diff;
        ++count;
        d.worst = std::max(d.worst, diff);
      }
    }
  }
  d.mean = double(total) / count;
  return d;
}

VideoAdjustments look(int index) {
  VideoAdjustments a;
  LookPreset::builtIn()[static_cast<std::size_t>(index)].applyTo(a);
  return a;
}

VideoAdjustments background(BackgroundStyle style, double amount, double tint = 0, double brightness = 0,
                            double saturation = 1, double hue = 0) {
  VideoAdjustments a;
  a.backgroundStyle = style;
  a.backgroundAmount = amount;
  a.backgroundTint = tint;
  a.backgroundBrightness = brightness;
  a.backgroundSaturation = saturation;
  a.backgroundHue = hue;
  return a;
}

struct Case {
  const char* name;
  VideoAdjustments adjustments;
  double meanLimit;
  int worstLimit;
};

class FastAndReference : public ::testing::TestWithParam<std::pair<int, int>> {};

// The fast renderer against the reference filters on a picture with smooth areas and hard edges,
// at even and odd sizes with padded rows.
TEST_P(FastAndReference, TheFastRendererAgreesWithTheReferenceFilters) {
  const auto [w, h] = GetParam();
  const auto source = testing::testFrame(w, h);
  FakePersonSegmenter segmenter(256, 144, testing::personMaskValue);
  const auto mask = segmenter.personMask(*source);
  const auto watermark = Watermark::make();

  VideoAdjustments hostile = look(2);
  hostile.temperature = -5;
  hostile.gamma = std::numeric_limits<double>::quiet_NaN();
  hostile.sharpness = 1e9;
  hostile.backgroundStyle = BackgroundStyle::blur;
  hostile.backgroundAmount = 1e12;

  VideoAdjustments lookAndBokeh = look(1);
  lookAndBokeh.backgroundStyle = BackgroundStyle::bokeh;
  lookAndBokeh.backgroundTint = 0.4;
  lookAndBokeh.backgroundHue = 200;

  const Case cases[] = {
      {"Neutral", look(0), 0, 0},
      {"Broadcast", look(1), 0.3, 4},
      {"Golden Hour", look(2), 0.3, 4},
      {"Cool Studio", look(3), 0.3, 4},
      {"Noir", look(4), 0.3, 4},
      {"sharpest", [] { VideoAdjustments a; a.sharpness = 1.5; return a; }(), 0.1, 1},
      {"blur", background(BackgroundStyle::blur, 0.6), 0.6, 10},
      {"full blur", background(BackgroundStyle::blur, 1), 0.6, 10},
      {"bokeh", background(BackgroundStyle::bokeh, 0.6), 0.6, 10},
      {"tint only", background(BackgroundStyle::blur, 0.02, 0.5, 0, 1, 120), 0.1, 10},
      {"brightness and saturation", background(BackgroundStyle::bokeh, 0, 0, -0.3, 0.2), 0.1, 10},
      {"look and bokeh", lookAndBokeh, 0.6, 10},
      {"hostile values", hostile, 0.6, 10},
  };
  for (const Case& c : cases) {
    for (const Watermark* wm : {static_cast<const Watermark*>(nullptr), watermark ? &*watermark : nullptr}) {
      auto fast = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
      auto reference = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
      FrameRenderer renderer;
      ASSERT_TRUE(renderer.render(*source, c.adjustments, mask.get(), wm, *fast));
      ASSERT_TRUE(FrameRenderer::renderReference(*source, c.adjustments, mask.get(), wm, *reference));
      const Difference d = compare(*fast, *reference);
      EXPECT_LE(d.mean, c.meanLimit) << c.name << (wm ? " with watermark" : "");
      EXPECT_LE(d.worst, c.worstLimit) << c.name << (wm ? " with watermark" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FastAndReference,
                         ::testing::Values(std::pair{64, 36}, std::pair{63, 35}, std::pair{320, 180}));

// Every build of the pixel loops this processor runs (SSE2, and AVX2 where it has it) renders the
// same bytes as the baseline build: looks with and without the vignette and sharpening, blur and
// bokeh over a noisy frame (whose blocks straddle the cube's cells), at sizes whose rows end in
// every kind of remainder of the wide loops.
TEST(FrameRendererBuilds, EveryBuildRendersTheSameBytesAsTheBaseline) {
  const auto builds = FrameRenderer::kernelBuilds();
  ASSERT_FALSE(builds.empty());
  EXPECT_EQ(builds.front(), "baseline");
  FrameRenderer probe;
  EXPECT_FALSE(probe.useKernelBuild("no such build"));
  if (builds.size() == 1) GTEST_SKIP() << "this processor runs only the baseline build";

  VideoAdjustments lookAndBlur = look(1);
  lookAndBlur.backgroundStyle = BackgroundStyle::blur;
  lookAndBlur.backgroundAmount = 0.6;
  VideoAdjustments lookAndBokeh = look(2);
  lookAndBokeh.backgroundStyle = BackgroundStyle::bokeh;
  lookAndBokeh.backgroundTint = 0.4;
  VideoAdjustments vignetteOnly;
  vignetteOnly.vignette = 0.8;
  const std::pair<const char*, VideoAdjustments> cases[] = {
      {"Broadcast and blur", lookAndBlur},  {"Golden Hour and bokeh", lookAndBokeh}, {"Noir", look(4)},
      {"vignette alone", vignetteOnly},     {"tint only", background(BackgroundStyle::blur, 0.02, 0.5, 0, 1, 120)},
  };
  // The person block, and a ramp through every mask code (the whole of the mask's hardening).
  const std::pair<const char*, FakePersonSegmenter::MaskFunction> masks[] = {
      {"person", testing::personMaskValue},
      {"ramp", [](double u, double) { return static_cast<std::uint8_t>(std::lround(std::clamp(u, 0.0, 1.0) * 255)); }},
  };
  for (const auto& [w, h] : {std::pair{352, 198}, std::pair{350, 197}, std::pair{63, 35}}) {
    for (const bool noisy : {false, true}) {
      for (const auto& [maskName, maskFunction] : masks) {
        const auto source = noisy ? testing::noisyTestFrame(w, h) : testing::testFrame(w, h);
        FakePersonSegmenter segmenter(256, 144, maskFunction);
        const auto mask = segmenter.personMask(*source);
        for (const auto& [name, adjustments] : cases) {
          auto expected = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
          FrameRenderer baseline;
          ASSERT_TRUE(baseline.useKernelBuild("baseline"));
          ASSERT_TRUE(baseline.render(*source, adjustments, mask.get(), nullptr, *expected));
          for (const std::string& build : builds) {
            auto output = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
            FrameRenderer renderer;
            ASSERT_TRUE(renderer.useKernelBuild(build));
            ASSERT_TRUE(renderer.render(*source, adjustments, mask.get(), nullptr, *output));
            const Difference d = compare(*output, *expected);
            EXPECT_EQ(d.worst, 0) << build << ", " << name << ", " << maskName << " mask, " << w << "x" << h
                                  << (noisy ? " noisy" : "");
          }
        }
      }
    }
  }
}

// A lit wall behind nobody: luma falls smoothly from 126 at the centre to 120 at the corners.
PixelBufferRef litWall(int w, int h) {
  return testing::paintedFrame(w, h, [w, h](int x, int y) {
    const float dx = (x - w / 2.0f) / (w / 2.0f), dy = (y - h / 2.0f) / (h / 2.0f);
    const float v = (126.0f - 3.0f * (dx * dx + dy * dy) - 16.0f) / 219.0f;
    return Rgb{v, v, v};
  });
}

// The reduced background is enlarged five to fifteen times: kept in whole codes on the way, the
// small image's code steps drew the contours along its coarse grid, which a strong contrast
// stretch (a dark scene brightened, a call's auto-exposure) shows as steps the reference lacks.
TEST(FrameRendererBackground, ASmoothBackgroundKeepsTheReferencesContoursUnderAStrongContrastStretch) {
  for (const auto style : {BackgroundStyle::blur, BackgroundStyle::bokeh}) {
    const int w = 640, h = 360;
    const auto source = litWall(w, h);
    FakePersonSegmenter segmenter(256, 144, [](double, double) { return 0; });
    const auto mask = segmenter.personMask(*source);
    const VideoAdjustments a = background(style, 0.6);
    auto fast = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
    auto reference = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
    FrameRenderer renderer;
    ASSERT_TRUE(renderer.render(*source, a, mask.get(), nullptr, *fast));
    ASSERT_TRUE(FrameRenderer::renderReference(*source, a, mask.get(), nullptr, *reference));
    // Away from the borders, where the two blurs treat the edge alike: stretched by 16 about the
    // middle code, the same picture.
    const int margin = h / 6;
    long differing = 0, count = 0;
    int worst = 0;
    for (int y = margin; y < h - margin; ++y) {
      for (int x = margin; x < w - margin; ++x, ++count) {
        const int stretchedFast = 16 * (byteAt(*fast, 0, x, y) - 123);
        const int stretchedReference = 16 * (byteAt(*reference, 0, x, y) - 123);
        worst = std::max(worst, std::abs(stretchedFast - stretchedReference));
        differing += stretchedFast != stretchedReference;
      }
    }
    // Whole codes on the way: 1.6 % (blur) and 0.7 % (bokeh) of the pixels off by a contour.
    EXPECT_LT(double(differing) / count, 0.004) << BackgroundStyles::rawValue(style);
    EXPECT_LE(worst, 16) << BackgroundStyles::rawValue(style);
  }
}

}  // namespace
}  // namespace orvella
