// A frame written as a camera client's picture (NV12, I420, YUY2): the planes where clients look
// for them, a frame of the picture's size repacked sample for sample, a frame of another size
// fitted with its aspect ratio and black bars, its samples the area averages of the source (a
// plain floating-point resampling is the reference), fine detail averaged instead of aliased.
#include "platform/image/YCbCrPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/image/Resampler.h"

namespace orvella {
namespace {

// Every test that does not depend on the layout loops over these three, so each expectation is
// checked for NV12, I420 and YUY2 alike.
constexpr YCbCrPictureFormat kFormats[] = {YCbCrPictureFormat::nv12, YCbCrPictureFormat::i420, YCbCrPictureFormat::yuy2};

// A written picture and its samples: luma at (x, y), chroma at (cx, cy) in chroma samples (rows of
// YUY2's chroma are the picture's rows).
struct Picture {
  YCbCrPictureLayout layout;
  std::vector<std::uint8_t> bytes;
  // YUY2 stores a luma sample at every even byte of a row (Y0 Cb Y1 Cr), so pixel x sits at byte
  // 2x; the planar formats store it at byte x.
  std::uint8_t luma(int x, int y) const {
    const std::size_t row = std::size_t(y) * layout.stride[0];
    return layout.format == YCbCrPictureFormat::yuy2 ? bytes[row + 2 * std::size_t(x)] : bytes[row + std::size_t(x)];
  }
  // c is 0 for Cb and 1 for Cr. NV12 interleaves the pair in plane 1, I420 keeps Cb in plane 1 and
  // Cr in plane 2, and YUY2 pair cx takes bytes 4cx to 4cx+3 of picture row cy, with Cb at +1 and
  // Cr at +3.
  std::uint8_t chroma(int c, int cx, int cy) const {
    switch (layout.format) {
      case YCbCrPictureFormat::nv12: return bytes[layout.offset[1] + std::size_t(cy) * layout.stride[1] + 2 * std::size_t(cx) + c];
      case YCbCrPictureFormat::i420: return bytes[layout.offset[1 + c] + std::size_t(cy) * layout.stride[1 + c] + std::size_t(cx)];
      case YCbCrPictureFormat::yuy2: return bytes[std::size_t(cy) * layout.stride[0] + 4 * std::size_t(cx) + 1 + 2 * c];
    }
    // Reached only for a value outside the three enumerators.
    return 0;
  }
  // Rounds up: a 5-wide picture has 3 chroma columns, the last covering one luma column.
  int chromaWidth() const { return (layout.width + 1) / 2; }
  // YUY2 is 4:2:2 and keeps a chroma row for every picture row; 4:2:0 halves the rows rounding up,
  // so 5 rows give 3.
  int chromaHeight() const { return layout.format == YCbCrPictureFormat::yuy2 ? layout.height : (layout.height + 1) / 2; }
};

// The 0xEE fill also shows which bytes the writer left alone, which the ignored-frame test relies
// on. Popping the guard leaves bytes exactly layout.bytes long.
Picture write(YCbCrPictureWriter& writer, const PixelBuffer& frame) {
  // One guard byte past the end: nothing may be written there.
  Picture p{writer.layout(), std::vector<std::uint8_t>(writer.layout().bytes + 1, 0xEE)};
  writer.write(frame, p.bytes.data());
  EXPECT_EQ(p.bytes.back(), 0xEE) << "written past the picture";
  p.bytes.pop_back();
  return p;
}

PixelBufferRef makeFrame(int width, int height) {
  return PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
}

// Rows are addressed by bytesPerRow rather than width, so padded rows index correctly; returning a
// reference lets tests assign samples.
std::uint8_t& lumaOf(PixelBuffer& f, int x, int y) { return f.baseAddress(0)[std::size_t(y) * f.bytesPerRow(0) + x]; }
// Plane 1 interleaves Cb and Cr, so pair cx starts at byte 2cx and c selects the channel.
std::uint8_t& chromaOf(PixelBuffer& f, int c, int cx, int cy) {
  return f.baseAddress(1)[std::size_t(cy) * f.bytesPerRow(1) + 2 * std::size_t(cx) + c];
}

// Luma x + 3·y (mod 256), chroma pair at (cx, cy) = (cx, 100 + cy): every sample tells where it came from.
PixelBufferRef patternFrame(int width, int height) {
  auto frame = makeFrame(width, height);
  for (int y = 0; y < height; ++y) {
    // The uint8 cast wraps the value mod 256; at (10, 5) the sample is 25.
    for (int x = 0; x < width; ++x) lumaOf(*frame, x, y) = std::uint8_t(x + 3 * y);
  }
  // Looping over the frame's own plane size includes the rounded-up last pair of odd sizes.
  for (int cy = 0; cy < frame->planeHeight(1); ++cy) {
    for (int cx = 0; cx < frame->planeWidth(1); ++cx) {
      // Cb records the column and Cr records 100 plus the row, so a misplaced sample shows up in
      // its value.
      chromaOf(*frame, 0, cx, cy) = std::uint8_t(cx);
      chromaOf(*frame, 1, cx, cy) = std::uint8_t(100 + cy);
    }
  }
  return frame;
}

PixelBufferRef flatFrame(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  auto frame = makeFrame(width, height);
  // Fills every row's padding too, bytesPerRow times height.
  std::memset(frame->baseAddress(0), y, frame->bytesPerRow(0) * std::size_t(height));
  for (int cy = 0; cy < frame->planeHeight(1); ++cy) {
    for (int cx = 0; cx < frame->planeWidth(1); ++cx) {
      chromaOf(*frame, 0, cx, cy) = cb;
      chromaOf(*frame, 1, cx, cy) = cr;
    }
  }
  return frame;
}

TEST(YCbCrPictureTest, LayoutsPlaceThePlanesWhereClientsLookForThem) {
  using F = YCbCrPictureFormat;
  struct Case {
    YCbCrPictureLayout layout;
    std::array<std::size_t, 3> stride, offset;
    std::size_t bytes;
  };
  // Worked case, I420 30x18: the luma stride is 30 rounded up to 32, giving 576 bytes. Chroma is
  // 15 wide, rounded up to 16, by 9 rows, so 144 bytes per plane, which puts Cr at 720 and the
  // total at 864. For YUY2 5x2, 3 pairs of 4 bytes give 12 per row. A YUY2 stride of 600 is raised
  // to the row's 1280 bytes.
  const Case cases[] = {
      {YCbCrPictureLayout::packed(F::nv12, 1920, 1080), {1920, 1920, 0}, {0, 2073600, 0}, 3110400},
      {YCbCrPictureLayout::packed(F::nv12, 6, 5), {8, 8, 0}, {0, 48, 0}, 72},  // rows of 4 bytes, even rows
      {YCbCrPictureLayout::packed(F::i420, 640, 480), {640, 320, 320}, {0, 307200, 384000}, 460800},
      {YCbCrPictureLayout::packed(F::i420, 30, 18), {32, 16, 16}, {0, 576, 720}, 864},
      {YCbCrPictureLayout::packed(F::yuy2, 1280, 720), {2560, 0, 0}, {0, 0, 0}, 1843200},
      {YCbCrPictureLayout::packed(F::yuy2, 5, 2), {12, 0, 0}, {0, 0, 0}, 24},
      {YCbCrPictureLayout::withStride(F::nv12, 1920, 1080, 1920), {1920, 1920, 0}, {0, 2073600, 0}, 3110400},
      {YCbCrPictureLayout::withStride(F::nv12, 640, 480, 704), {704, 704, 0}, {0, 337920, 0}, 506880},
      {YCbCrPictureLayout::withStride(F::i420, 640, 480, 640), {640, 320, 320}, {0, 307200, 384000}, 460800},
      {YCbCrPictureLayout::withStride(F::yuy2, 640, 480, 1280), {1280, 0, 0}, {0, 0, 0}, 614400},
      {YCbCrPictureLayout::withStride(F::yuy2, 640, 480, 600), {1280, 0, 0}, {0, 0, 0}, 614400},  // too short a row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << toString(c.layout.format) << " " << c.layout.width << "x" << c.layout.height);
    EXPECT_EQ(c.layout.stride, c.stride);
    EXPECT_EQ(c.layout.offset, c.offset);
    EXPECT_EQ(c.layout.bytes, c.bytes);
  }
  // A zero width gives an empty block.
  EXPECT_EQ(YCbCrPictureLayout::packed(F::nv12, 0, 480).bytes, 0u);
}

TEST(YCbCrPictureTest, AFrameOfThePicturesSizeIsRepackedSampleForSample) {
  for (YCbCrPictureFormat format : kFormats) {
    // Includes odd widths and heights (5x3, 6x5) to reach the rounded-up last chroma sample and
    // packed rows of padding.
    for (auto [width, height] : {std::pair{64, 48}, std::pair{30, 18}, std::pair{6, 5}, std::pair{5, 3}}) {
      SCOPED_TRACE(testing::Message() << toString(format) << " " << width << "x" << height);
      const auto frame = patternFrame(width, height);
      YCbCrPictureWriter writer(width, height, YCbCrPictureLayout::packed(format, width, height));
      const Picture p = write(writer, *frame);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(p.luma(x, y), std::uint8_t(x + 3 * y)) << x << "," << y;
      }
      for (int cy = 0; cy < p.chromaHeight(); ++cy) {
        // YUY2 takes each row's chroma from the 4:2:0 row it lies in.
        const int sourceRow = format == YCbCrPictureFormat::yuy2 ? cy / 2 : cy;
        for (int cx = 0; cx < p.chromaWidth(); ++cx) {
          ASSERT_EQ(p.chroma(0, cx, cy), cx) << cx << "," << cy;
          // For YUY2, picture rows 2k and 2k+1 both carry Cr 100+k from source row k.
          ASSERT_EQ(p.chroma(1, cx, cy), 100 + sourceRow) << cx << "," << cy;
        }
      }
    }
  }
}

TEST(YCbCrPictureTest, FramesOfAnotherFormatOrSizeAreIgnored) {
  YCbCrPictureWriter writer(64, 48, YCbCrPictureLayout::packed(YCbCrPictureFormat::nv12, 64, 48));
  // One frame has the wrong size (32x48) and one the wrong format (bgra32); the 0xEE fill
  // surviving at the front and middle shows nothing was written.
  for (const auto& frame : {makeFrame(32, 48), PixelBuffer::create(PixelFormat::bgra32, 64, 48)}) {
    const Picture p = write(writer, *frame);
    EXPECT_EQ(p.bytes.front(), 0xEE);
    EXPECT_EQ(p.bytes[p.bytes.size() / 2], 0xEE);
  }
}

TEST(YCbCrPictureTest, AFrameOfAnotherSizeIsFittedWithItsAspectRatioAndBlackBars) {
  struct Case {
    int sourceWidth, sourceHeight, width, height;
    PixelRect fitted;  // where the picture lands
  };
  // Worked cases: 32x24 into 64x36 scales by 36/24 = 1.5 to 48 wide, centred at (64−48)/2 = 8.
  // 1920x1080 into 640x480 scales by 1/3 to 360 rows at (480−360)/2 = 60. 64x36 into 32x24 gives
  // 18 rows at y 2, centring at 3 lowered to an even coordinate.
  const Case cases[] = {
      {32, 18, 48, 28, {0, 0, 48, 26}},   // a little wider: one black row pair below
      {48, 27, 32, 18, {0, 0, 32, 18}},   // the same aspect, smaller
      {32, 18, 48, 27, {0, 0, 48, 27}},   // the same aspect, larger (odd rows too): no bars
      {32, 24, 64, 36, {8, 0, 48, 36}},   // 4:3 into 16:9: bars left and right
      {64, 36, 32, 24, {0, 2, 32, 18}},   // 16:9 into 4:3: bars above and below
      {10, 40, 40, 10, {18, 0, 2, 10}},   // very tall into very wide: at least two columns
      {1920, 1080, 640, 480, {0, 60, 640, 360}},
  };
  for (YCbCrPictureFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << toString(format) << " " << c.sourceWidth << "x" << c.sourceHeight << " into "
                                      << c.width << "x" << c.height);
      // A flat colour must come through exactly wherever the weights add up to 1. Samples outside
      // the fitted rect must be video-range black: luma 16, chroma 128.
      const auto frame = flatFrame(c.sourceWidth, c.sourceHeight, 150, 90, 200);
      YCbCrPictureWriter writer(c.sourceWidth, c.sourceHeight, YCbCrPictureLayout::packed(format, c.width, c.height));
      ASSERT_EQ(writer.fitted(), c.fitted);
      const Picture p = write(writer, *frame);
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          ASSERT_EQ(p.luma(x, y), c.fitted.contains(x, y) ? 150 : 16) << x << "," << y;
        }
      }
      const bool yuy2 = format == YCbCrPictureFormat::yuy2;
      // The fitted x and y are even, so halving them is exact, and widths round up. In 4:2:0 the
      // 10x40 case's {18, 0, 2, 10} becomes {9, 0, 1, 5}; YUY2 keeps {9, 0, 1, 10}.
      const PixelRect chroma{c.fitted.x / 2, yuy2 ? c.fitted.y : c.fitted.y / 2, (c.fitted.width + 1) / 2,
                             yuy2 ? c.fitted.height : (c.fitted.height + 1) / 2};
      for (int cy = 0; cy < p.chromaHeight(); ++cy) {
        for (int cx = 0; cx < p.chromaWidth(); ++cx) {
          const bool inside = chroma.contains(cx, cy);
          ASSERT_EQ(p.chroma(0, cx, cy), inside ? 90 : 128) << cx << "," << cy;
          ASSERT_EQ(p.chroma(1, cx, cy), inside ? 200 : 128) << cx << "," << cy;
        }
      }
    }
  }
}

// The reference: the same geometry, resampled in floating point straight from the taps.
double referenceSample(const PixelBuffer& f, int plane, int c, const Resampler& rx, const Resampler& ry, int x, int y) {
  // Sums the product of the vertical and horizontal tap weights times the sample, reading plane 1
  // at 2·index + c. The result stays unrounded so the test measures how far the writer's byte is
  // from it.
  double sum = 0;
  for (const Resampler::Tap* ty = ry.begin(y); ty != ry.end(y); ++ty) {
    for (const Resampler::Tap* tx = rx.begin(x); tx != rx.end(x); ++tx) {
      const std::uint8_t v = plane == 0 ? f.baseAddress(0)[std::size_t(ty->index) * f.bytesPerRow(0) + tx->index]
                                        : f.baseAddress(1)[std::size_t(ty->index) * f.bytesPerRow(1) + 2 * tx->index + c];
      sum += double(ty->weight) * tx->weight * v;
    }
  }
  return sum;
}

TEST(YCbCrPictureTest, ScaledSamplesAreTheSourceAreasAveragesWithinOneLevel) {
  // A fixed seed makes the random frame the same on every run.
  std::mt19937 random(7);
  struct Case {
    int sourceWidth, sourceHeight, width, height;
  };
  const Case cases[] = {{1280, 720, 640, 480}, {640, 360, 1280, 720}, {96, 54, 64, 36}, {60, 44, 100, 40}};
  for (YCbCrPictureFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << toString(format) << " " << c.sourceWidth << "x" << c.sourceHeight << " into "
                                      << c.width << "x" << c.height);
      auto frame = makeFrame(c.sourceWidth, c.sourceHeight);
      for (int plane = 0; plane < 2; ++plane) {
        // Randomises each plane's padding as well as its samples.
        for (std::size_t i = 0; i < frame->bytesPerRow(plane) * std::size_t(frame->planeHeight(plane)); ++i) {
          frame->baseAddress(plane)[i] = std::uint8_t(random());
        }
      }
      YCbCrPictureWriter writer(c.sourceWidth, c.sourceHeight, YCbCrPictureLayout::packed(format, c.width, c.height));
      const Picture p = write(writer, *frame);
      const PixelRect& fitted = writer.fitted();
      // Built on the fitted size, the same geometry the writer resamples to.
      const Resampler lx(c.sourceWidth, fitted.width), ly(c.sourceHeight, fitted.height);
      int worst = 0;
      for (int y = 0; y < fitted.height; ++y) {
        for (int x = 0; x < fitted.width; ++x) {
          const double expected = referenceSample(*frame, 0, 0, lx, ly, x, y);
          worst = std::max(worst, int(std::lround(std::fabs(p.luma(fitted.x + x, fitted.y + y) - expected))));
        }
      }
      const bool yuy2 = format == YCbCrPictureFormat::yuy2;
      const int chromaWidth = (fitted.width + 1) / 2, chromaHeight = yuy2 ? fitted.height : (fitted.height + 1) / 2;
      // Resamples the source's half-size chroma plane to the fitted chroma size; for YUY2 the
      // vertical target is the full fitted height.
      const Resampler cx(frame->planeWidth(1), chromaWidth), cy(frame->planeHeight(1), chromaHeight);
      for (int y = 0; y < chromaHeight; ++y) {
        for (int x = 0; x < chromaWidth; ++x) {
          for (int ch = 0; ch < 2; ++ch) {
            const double expected = referenceSample(*frame, 1, ch, cx, cy, x, y);
            // Offsets by the fitted origin in chroma samples: halved for both axes in 4:2:0, only
            // for x in YUY2.
            const int at = p.chroma(ch, fitted.x / 2 + x, (yuy2 ? fitted.y : fitted.y / 2) + y);
            worst = std::max(worst, int(std::lround(std::fabs(at - expected))));
          }
        }
      }
      // One level is allowed, so the writer's fixed-point weights and rounding may differ slightly
      // from the floating-point reference.
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(YCbCrPictureTest, FineDetailShrunkBecomesItsAverageNotAnAlias) {
  // One-pixel stripes of black and white: picking every other sample would show only one of them.
  auto frame = makeFrame(1280, 720);
  for (int y = 0; y < 720; ++y) {
    // Alternating by x + y, each 2x2 block holds two 16s and two 235s, whose average is 125.5, so
    // the test accepts 125 or 126.
    for (int x = 0; x < 1280; ++x) lumaOf(*frame, x, y) = (x + y) % 2 ? 235 : 16;
  }
  for (int cy = 0; cy < 360; ++cy) {
    for (int cx = 0; cx < 640; ++cx) {
      // Cb alternates 16 and 240 by column; halving 640 columns to 320 averages each pair to 128.
      chromaOf(*frame, 0, cx, cy) = cx % 2 ? 240 : 16;
      chromaOf(*frame, 1, cx, cy) = 128;
    }
  }
  for (YCbCrPictureFormat format : kFormats) {
    SCOPED_TRACE(toString(format));
    YCbCrPictureWriter writer(1280, 720, YCbCrPictureLayout::packed(format, 640, 360));
    const Picture p = write(writer, *frame);
    for (int y = 0; y < 360; ++y) {
      for (int x = 0; x < 640; ++x) ASSERT_NEAR(p.luma(x, y), 125.5, 0.5) << x << "," << y;
    }
    for (int y = 0; y < p.chromaHeight(); ++y) {
      // 320 is the chroma width of a 640-wide picture in all three formats.
      for (int x = 0; x < 320; ++x) ASSERT_EQ(p.chroma(0, x, y), 128) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace orvella
