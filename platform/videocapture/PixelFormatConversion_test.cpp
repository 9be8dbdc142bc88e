/*
 * Checks convert420vToBGRA on a 2×2 frame against known BT.709 video-range codes: black, white,
 * mid grey, red, green, blue and a below-black clamp. Each case fills all luma and the single
 * Cb/Cr pair, so every pixel has the same colour. The last pixel's R, G and B must be within one
 * code value. A buffer of another size must be refused.
 */
#include "platform/videocapture/PixelFormatConversion.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvella {
namespace {

TEST(PixelFormatConversion, VideoRangeBT709CodesBecomeFullRangeBGRA) {
  struct Case {
    std::uint8_t y, cb, cr;
    int r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},      {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
      {63, 102, 240, 255, 0, 0},    {173, 42, 26, 0, 255, 0},       {32, 240, 118, 0, 0, 255},
      {0, 128, 128, 0, 0, 0},  // below black clamps
  };
  auto from = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 2, 2);
  auto to = PixelBuffer::create(PixelFormat::bgra32, 2, 2);
  for (const auto& c : cases) {
    for (int y = 0; y < 2; ++y) std::fill_n(from->baseAddress(0) + y * from->bytesPerRow(0), 2, c.y);
    from->baseAddress(1)[0] = c.cb;
    from->baseAddress(1)[1] = c.cr;
    ASSERT_TRUE(convert420vToBGRA(*from, *to));
    // One bytesPerRow down reaches row 1, and 4 more bytes reach pixel 1 of that row.
    const std::uint8_t* p = to->baseAddress(0) + to->bytesPerRow(0) + 4;  // the last pixel
    EXPECT_LE(std::abs(p[2] - c.r), 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_LE(std::abs(p[1] - c.g), 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_LE(std::abs(p[0] - c.b), 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(p[3], 255);
  }
  auto other = PixelBuffer::create(PixelFormat::bgra32, 4, 2);
  EXPECT_FALSE(convert420vToBGRA(*from, *other)) << "sizes must match";
}

}  // namespace
}  // namespace orvella
