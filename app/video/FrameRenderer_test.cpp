#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/video/FrameRenderer.h"
#include "app/video/LookPreset.h"
#include "app/video/VideoTestFrames.h"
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

}  // namespace
}  // namespace orvella
