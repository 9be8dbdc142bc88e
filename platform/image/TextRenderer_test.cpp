/*
 * Renders a sample line in the default style at reduced alpha with a soft shadow and checks its
 * size, its clear border, colour never above alpha, the peak text value and a dark shadow; skipped
 * where no font matches.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/image/TextRenderer.h"

namespace orvella {
namespace {

TEST(TextRenderer, DrawsTheLineInsideItsMarginsWithAShadowBeneath) {
  TextStyle style;
  style.alpha = 0.72f;
  style.shadow = TextShadow{{0, 0, 0}, 0.65f, 3, 0, 1};
  const auto image = TextRenderer::render("made with Orvella", style);
  if (!image) GTEST_SKIP() << "no font matched sans-serif on this machine";
  const PixelRect r = image->rect();
  EXPECT_EQ(r.x, 0);
  // 17 characters: between 8 and 26 pixels per character, margins included.
  EXPECT_GT(r.width, 17 * 8);
  EXPECT_LT(r.width, 17 * 26);
  EXPECT_GE(r.height, 26 + 16);
  EXPECT_LE(r.height, 2 * 26 + 16);

  float maxAlpha = 0, maxWhite = 0;
  bool darkShadow = false;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const Rgba p = image->at(x, y);
      maxAlpha = std::max(maxAlpha, p.a);
      maxWhite = std::max(maxWhite, p.r);
      if (p.a > 0.2f && p.r < 0.05f * p.a) darkShadow = true;
      // The outer two pixels stay clear: the margin holds the shadow's spread.
      if (x < 2 || y < 2 || x >= r.width - 2 || y >= r.height - 2) {
        ASSERT_LT(p.a, 0.01f) << x << "," << y;
      }
      ASSERT_LE(p.r, p.a + 1e-6f);
    }
  }
  EXPECT_NEAR(maxWhite, 0.72f, 0.01f);
  // The shadow beneath adds alpha to the text's own 0.72.
  EXPECT_GT(maxAlpha, 0.72f);
  EXPECT_TRUE(darkShadow);
  EXPECT_FALSE(TextRenderer::render("", style));
}

}  // namespace
}  // namespace orvella
