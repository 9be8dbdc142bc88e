// A frame written as a packed NV12 picture: copied row by row at its own size (row padding
// dropped), fitted into another size with its aspect ratio kept and black bars around it.
#include "platform/pipewire/PackedNV12.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvella::pipewire {
namespace {

// A frame whose luma is x + 3·y (mod 256) and whose chroma pair at (cx, cy) is (cx, 100 + cy), so
// that every written sample tells where it came from.
PixelBufferRef patternFrame(int width, int height) {
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame->baseAddress(0)[std::size_t(y) * frame->bytesPerRow(0) + x] = std::uint8_t(x + 3 * y);
  }
  for (int y = 0; y < frame->planeHeight(1); ++y) {
    for (int x = 0; x < frame->planeWidth(1); ++x) {
      std::uint8_t* pair = frame->baseAddress(1) + std::size_t(y) * frame->bytesPerRow(1) + 2 * std::size_t(x);
      pair[0] = std::uint8_t(x);
      pair[1] = std::uint8_t(100 + y);
    }
  }
  return frame;
}

struct Picture {
  int width, height;
  std::vector<std::uint8_t> bytes;
  std::uint8_t luma(int x, int y) const { return bytes[std::size_t(y) * width + x]; }
  std::uint8_t cb(int cx, int cy) const { return bytes[std::size_t(width) * height + std::size_t(cy) * width + 2 * cx]; }
  std::uint8_t cr(int cx, int cy) const { return bytes[std::size_t(width) * height + std::size_t(cy) * width + 2 * cx + 1]; }
};

Picture write(const PixelBuffer& frame, int width, int height) {
  // One guard byte past the end: nothing may be written there.
  Picture p{width, height, std::vector<std::uint8_t>(packedNV12Bytes(width, height) + 1, 0xEE)};
  writePackedNV12(frame, p.bytes.data(), width, height);
  EXPECT_EQ(p.bytes.back(), 0xEE) << "written past the picture";
  p.bytes.pop_back();
  return p;
}

TEST(PackedNV12Test, AFrameOfTheSameSizeIsCopiedWithoutItsRowPadding) {
  EXPECT_EQ(packedNV12Bytes(640, 480), 640u * 480 * 3 / 2);
  EXPECT_EQ(packedNV12Bytes(5, 3), 5u * 3 + 5u * 2);
  EXPECT_EQ(packedNV12Bytes(0, 480), 0u);
  for (auto [width, height] : {std::pair{64, 48}, std::pair{30, 18}, std::pair{6, 5}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto frame = patternFrame(width, height);
    const Picture p = write(*frame, width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) ASSERT_EQ(p.luma(x, y), std::uint8_t(x + 3 * y)) << x << "," << y;
    }
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
      for (int cx = 0; cx < width / 2; ++cx) {
        ASSERT_EQ(p.cb(cx, cy), cx);
        ASSERT_EQ(p.cr(cx, cy), 100 + cy);
      }
    }
  }
}

TEST(PackedNV12Test, AFrameOfAnotherSizeIsFittedWithItsAspectRatioAndBlackBars) {
  struct Case {
    int sourceWidth, sourceHeight, width, height;
    int x, y, fittedWidth, fittedHeight;  // where the picture lands
  };
  const Case cases[] = {
      {32, 18, 48, 27, 0, 0, 48, 27},  // the same aspect, larger (odd rows too): no bars
      {48, 27, 32, 18, 0, 0, 32, 18},  // the same aspect, smaller
      {32, 18, 48, 28, 0, 0, 48, 26},  // a little wider: one black row pair below
      {32, 24, 64, 36, 8, 0, 48, 36},          // 4:3 into 16:9: bars left and right
      {64, 36, 32, 24, 0, 2, 32, 18},          // 16:9 into 4:3: bars above and below
      {10, 40, 40, 10, 18, 0, 2, 10},          // very tall into very wide: at least two columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " into " << c.width << "x" << c.height);
    const auto frame = patternFrame(c.sourceWidth, c.sourceHeight);
    const Picture p = write(*frame, c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool inside = x >= c.x && x < c.x + c.fittedWidth && y >= c.y && y < c.y + c.fittedHeight;
        if (!inside) {
          ASSERT_EQ(p.luma(x, y), 16) << "bar at " << x << "," << y;
          continue;
        }
        // The source sample at or before the scaled position.
        const int sx = (x - c.x) * c.sourceWidth / c.fittedWidth, sy = (y - c.y) * c.sourceHeight / c.fittedHeight;
        ASSERT_EQ(p.luma(x, y), std::uint8_t(sx + 3 * sy)) << x << "," << y;
      }
    }
    for (int cy = 0; cy < (c.height + 1) / 2; ++cy) {
      for (int cx = 0; cx < c.width / 2; ++cx) {
        const int chromaWidth = c.fittedWidth / 2, chromaHeight = (c.fittedHeight + 1) / 2;
        const bool inside = cx >= c.x / 2 && cx < c.x / 2 + chromaWidth && cy >= c.y / 2 && cy < c.y / 2 + chromaHeight;
        if (!inside) {
          ASSERT_EQ(p.cb(cx, cy), 128) << "bar at " << cx << "," << cy;
          ASSERT_EQ(p.cr(cx, cy), 128) << "bar at " << cx << "," << cy;
          continue;
        }
        ASSERT_EQ(p.cb(cx, cy), (cx - c.x / 2) * frame->planeWidth(1) / chromaWidth) << cx << "," << cy;
        ASSERT_EQ(p.cr(cx, cy), 100 + (cy - c.y / 2) * frame->planeHeight(1) / chromaHeight) << cx << "," << cy;
      }
    }
  }
}

}  // namespace
}  // namespace orvella::pipewire
