// The plane resampler against OpenCV's area resize (the reference for shrinking) and against the
// overlap-weighted sums computed directly in double precision, on random planes with padded rows.
#include "platform/image/PlaneResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace orvella {
namespace {

// Source width and height, destination width and height, and interleaved channels per pixel.
struct Case {
  int sw, sh, dw, dh, channels;
};

// Fills only the first w × channels bytes of each row from a seeded generator, so a given seed
// gives the same plane on every run; the padding from there up to the stride stays zero.
std::vector<std::uint8_t> randomPlane(int w, int h, int channels, std::size_t stride, unsigned seed) {
  std::vector<std::uint8_t> plane(stride * static_cast<std::size_t>(h));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> code(0, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * channels; ++x) plane[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(code(rng));
  }
  return plane;
}

TEST(PlaneResampler, ShrinksAsOpenCVsAreaResizeForWholeAndFractionalFactors) {
  const Case cases[] = {
      {1920, 1080, 256, 144, 1},  // 7.5: OpenCV's slow path
      {960, 540, 256, 144, 2},    // the chroma of the same frame, 3.75
      {1280, 720, 256, 144, 1},   // 5
      {640, 360, 256, 144, 2},    // 2.5
      {1366, 768, 256, 144, 1},   // different factors on the two axes
      {1920, 1080, 128, 72, 2},   // 15
      {257, 145, 256, 144, 1},    // barely smaller
  };
  for (const Case& c : cases) {
    // Rows carry 24 bytes of padding, so a resampler that ignored the stride would read the wrong
    // rows.
    const std::size_t stride = static_cast<std::size_t>(c.sw * c.channels) + 24;
    const auto source = randomPlane(c.sw, c.sh, c.channels, stride, static_cast<unsigned>(c.sw * 7 + c.channels));
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(c.dw * c.channels) * c.dh);
    PlaneResampler(c.sw, c.sh, c.dw, c.dh, c.channels)
        .resample(source.data(), stride, ours.data(), static_cast<std::size_t>(c.dw * c.channels));
    // Wraps the source bytes without copying them, with the same padded stride as the row step, so
    // both sides read identical rows.
    const cv::Mat src(c.sh, c.sw, CV_8UC(c.channels), const_cast<std::uint8_t*>(source.data()), stride);
    cv::Mat reference;
    // INTER_AREA averages the source pixels each destination pixel covers, the method the
    // shrinking cases are compared with.
    cv::resize(src, reference, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_AREA);
    int worst = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw * c.channels; ++x) {
        worst = std::max(worst, std::abs(int(ours[static_cast<std::size_t>(y * c.dw * c.channels + x)]) -
                                         int(reference.ptr<std::uint8_t>(y)[x])));
      }
    }
    // One level of difference is allowed per channel value, judged by the worst over the whole
    // plane.
    EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << ", " << c.channels << " channels";
  }
}

TEST(PlaneResampler, EveryDestinationPixelIsTheWeightedSumOfItsTapsRounded) {
  // Shrinking, enlarging and both at once (one axis each way).
  const Case cases[] = {{300, 170, 256, 144, 2}, {100, 60, 256, 144, 1}, {400, 100, 256, 144, 1}};
  // 300×170 shrinks both axes, 100×60 enlarges both, and 400×100 shrinks horizontally while
  // enlarging vertically.
  for (const Case& c : cases) {
    const std::size_t stride = static_cast<std::size_t>(c.sw * c.channels) + 3;
    const auto source = randomPlane(c.sw, c.sh, c.channels, stride, 11);
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(c.dw * c.channels) * c.dh);
    PlaneResampler(c.sw, c.sh, c.dw, c.dh, c.channels)
        .resample(source.data(), stride, ours.data(), static_cast<std::size_t>(c.dw * c.channels));
    // The expected values come from the same per-axis taps the resampler is built on: rows for the
    // vertical axis, columns for the horizontal.
    const Resampler rows(c.sh, c.dh), columns(c.sw, c.dw);
    int off = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        for (int k = 0; k < c.channels; ++k) {
          double sum = 0;
          for (auto r = rows.begin(y); r != rows.end(y); ++r) {
            for (auto t = columns.begin(x); t != columns.end(x); ++t) {
              sum += double(r->weight) * t->weight * source[static_cast<std::size_t>(r->index) * stride + t->index * c.channels + k];
            }
          }
          // Clamped to the byte range, then rounded half away from zero.
          const int expected = static_cast<int>(std::lround(std::clamp(sum, 0.0, 255.0)));
          // Float accumulation may round a sum that lies within a hair of .5 the other way.
          if (std::abs(expected - ours[static_cast<std::size_t>((y * c.dw + x) * c.channels + k)]) > 0) ++off;
          ASSERT_LE(std::abs(expected - ours[static_cast<std::size_t>((y * c.dw + x) * c.channels + k)]), 1)
              << c.sw << "x" << c.sh << " at " << x << "," << y;
        }
      }
    }
    // Fewer than one value in a hundred may be off by one: for 300×170 → 256×144 with two
    // channels, under 737 of 73,728.
    EXPECT_LT(off, c.dw * c.dh * c.channels / 100) << "almost every pixel exact";
  }
}

}  // namespace
}  // namespace orvella
