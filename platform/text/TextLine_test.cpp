#include "platform/text/TextLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvella {
namespace {

TEST(TextLine, FindsABoldFaceAndMeasuresTheInk) {
  auto line = TextLine::make("Orvella", "Helvetica-Bold", 56);
  ASSERT_TRUE(line) << "no font: fontconfig found nothing for Helvetica-Bold";
  const auto& b = line->glyphPathBounds();
  // A bold sans "Orvella" at 56 px: about four times as wide as tall, no descender.
  EXPECT_GT(b.width, 150);
  EXPECT_LT(b.width, 300);
  EXPECT_GT(b.height, 35);
  EXPECT_LT(b.height, 60);
  EXPECT_GT(b.y, -3);  // the baseline sits at the bottom of the ink
  EXPECT_LT(b.x, 6);
}

TEST(TextLine, PaintsOnlyInsideItsBoundsAndTowardsTheGreyLevel) {
  auto line = TextLine::make("Orvella", "Helvetica-Bold", 56);
  ASSERT_TRUE(line);
  const int w = 400, h = 200;
  const std::size_t row = 448;
  std::vector<std::uint8_t> plane(row * h, 40);
  const double ox = 100, oy = 80;
  line->draw(plane.data(), w, h, row, ox, oy, 0.62);
  const auto& b = line->glyphPathBounds();
  // Bounds in rows top-down, widened by a pixel for antialiasing and rounding.
  const double left = ox + b.x - 1.5, right = ox + b.x + b.width + 1.5;
  const double top = h - (oy + b.y + b.height) - 1.5, bottom = h - (oy + b.y) + 1.5;
  int full = 0, touched = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = plane[static_cast<std::size_t>(y) * row + x];
      ASSERT_GE(v, 40);
      ASSERT_LE(v, 158) << "past the text's grey (0.62 of 255)";
      if (v == 40) continue;
      ++touched;
      if (v == 158) ++full;
      EXPECT_TRUE(x >= left && x <= right && y >= top && y <= bottom) << x << "," << y;
    }
  }
  EXPECT_GT(full, 500);  // solid stems
  EXPECT_GT(touched, full);  // and antialiased edges
  // The padding past the width is left alone.
  for (int y = 0; y < h; ++y) {
    for (std::size_t x = w; x < row; ++x) EXPECT_EQ(plane[static_cast<std::size_t>(y) * row + x], 40);
  }
}

TEST(TextLine, ClipsAtThePlaneEdges) {
  auto line = TextLine::make("Orvella", "Helvetica-Bold", 56);
  ASSERT_TRUE(line);
  std::vector<std::uint8_t> plane(64 * 32, 0);
  line->draw(plane.data(), 64, 32, 64, -30, 10, 1.0);  // mostly off the plane; must not write outside
  int painted = 0;
  for (auto v : plane) painted += v > 0;
  EXPECT_GT(painted, 0);
}

}  // namespace
}  // namespace orvella
