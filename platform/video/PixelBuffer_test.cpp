/*
 * Tests for pixel buffer layouts, pooled and shared buffer memory, and media time conversion. The
 * layout cases show every row padded to a multiple of 64 bytes and odd sizes rounded up for the
 * half-size chroma plane. The layout's total size is the exact amount of memory a buffer needs.
 * Pool buffers keep their memory mapped after the pool is gone. A descriptor adopted from another
 * buffer maps the same bytes. Memory that is too small, unsealed or missing is refused.
 */
#include "platform/video/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvella {
namespace {

TEST(PixelBufferLayout, PadsRowsAndRoundsUpOddChroma) {
  // Expected layout for one format and size. row1, chromaW and chromaH are only checked for
  // two-plane formats and are 0 otherwise.
  struct Case {
    PixelFormat format;
    int w, h;
    int planes;
    std::size_t row0, row1;
    int chromaW, chromaH;
  } cases[] = {
      {PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080, 2, 1920, 1920, 960, 540},
      {PixelFormat::yuv420BiPlanarVideoRange, 1279, 719, 2, 1280, 1280, 640, 360},
      {PixelFormat::bgra32, 100, 10, 1, 448, 0, 0, 0},
      {PixelFormat::oneComponent8, 257, 144, 1, 320, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto l = PixelBufferLayout::make(c.format, c.w, c.h);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->planeCount, c.planes);
    // Every expected row is a multiple of 64: 1279 luma bytes give 1280, 100 BGRA pixels (400
    // bytes) give 448, and 257 gray bytes give 320.
    EXPECT_EQ(l->planes[0].bytesPerRow, c.row0) << c.w;
    if (c.planes == 2) {
      EXPECT_EQ(l->planes[1].bytesPerRow, c.row1);
      // Chroma is half size, rounded up: 1279x719 gives 640x360. Its row holds two bytes per
      // chroma sample, so 640 samples take 1280 bytes.
      EXPECT_EQ(l->planes[1].width, c.chromaW);
      EXPECT_EQ(l->planes[1].height, c.chromaH);
      EXPECT_EQ(l->planes[1].offset % 64, 0u);
    }
    // totalBytes is the smallest memory that holds the layout: one byte less must fail.
    EXPECT_TRUE(l->isValid(l->totalBytes));
    EXPECT_FALSE(l->isValid(l->totalBytes - 1));
  }
  // A zero width and an oversized width both yield no layout.
  EXPECT_FALSE(PixelBufferLayout::make(PixelFormat::bgra32, 0, 10));
  EXPECT_FALSE(PixelBufferLayout::make(PixelFormat::bgra32, 100000, 10));
}

// Each copy breaks the valid 64x64 layout in one way: the chroma plane starting at the end of the
// memory, a row shorter than its pixels, or a height far beyond the memory.
TEST(PixelBufferLayout, RejectsLayoutsThatPointOutsideTheMemory) {
  auto l = *PixelBufferLayout::make(PixelFormat::yuv420BiPlanarVideoRange, 64, 64);
  auto bad = l;
  bad.planes[1].offset = l.totalBytes;
  EXPECT_FALSE(bad.isValid(l.totalBytes));
  bad = l;
  bad.planes[0].bytesPerRow = 1;
  EXPECT_FALSE(bad.isValid(l.totalBytes));
  bad = l;
  bad.planes[0].height = 1 << 30;
  EXPECT_FALSE(bad.isValid(l.totalBytes));
}

TEST(PixelBufferPool, ReusesReleasedBuffersAndTheyOutliveThePool) {
  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 1280, 720);
  ASSERT_TRUE(pool);
  std::uint64_t firstID;
  {
    auto a = pool->createPixelBuffer();
    ASSERT_TRUE(a);
    firstID = a->memoryID();
    // Written before release, so the reused buffer below must show the same byte.
    a->baseAddress(0)[0] = 77;
  }
  auto b = pool->createPixelBuffer();
  // The released buffer's memory is handed out again, so only one allocation exists until a second
  // buffer is held at once.
  EXPECT_EQ(b->memoryID(), firstID);
  EXPECT_EQ(pool->allocatedCount(), 1u);
  auto c = pool->createPixelBuffer();
  EXPECT_EQ(pool->allocatedCount(), 2u);
  // Dropping the pool must not unmap buffers still held. The 77 written through the first buffer
  // also shows reuse leaves contents as they were.
  pool.reset();
  b->baseAddress(1)[0] = 128;  // still mapped after the pool is gone
  EXPECT_EQ(b->baseAddress(0)[0], 77);
}

TEST(PixelBuffer, CrossesToAnotherMappingWithoutCopyingAndRefusesBadDescriptors) {
  auto buffer = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 32);
  ASSERT_TRUE(buffer);
  // Fills the 32 rows of the luma plane, padding included, with 200.
  std::memset(buffer->baseAddress(0), 200, buffer->bytesPerRow(0) * 32);
  // adopt gets a duplicate so each buffer owns its own descriptor. The same layout maps the same
  // bytes again.
  auto received = PixelBuffer::adopt(::dup(buffer->fd()), buffer->layout());
  ASSERT_TRUE(received);
  EXPECT_EQ(received->baseAddress(0)[5], 200);
  buffer->baseAddress(0)[5] = 1;  // the same memory, seen through both
  EXPECT_EQ(received->baseAddress(0)[5], 1);

  // Larger than the memory: refused.
  auto big = *PixelBufferLayout::make(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  // A 1080p layout needs more memory than the 64x32 buffer has.
  EXPECT_FALSE(PixelBuffer::adopt(::dup(buffer->fd()), big));
  // An unsealed memfd could shrink under the reader: refused.
  int unsealed = ::memfd_create("test", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(unsealed, 1 << 20), 0);
  // Created without seals and grown to 1 MiB, which is more than the layout needs, yet still
  // refused.
  EXPECT_FALSE(PixelBuffer::adopt(unsealed, buffer->layout()));
  EXPECT_FALSE(PixelBuffer::adopt(-1, buffer->layout()));
}

TEST(MediaTime, ConvertsSecondsAndKnowsInvalid) {
  auto t = MediaTime::fromSeconds(1.0 / 30, 600);
  // 1/30 s at 600 units per second is 20 units.
  EXPECT_EQ(t.value, 20);
  EXPECT_NEAR(t.seconds(), 1.0 / 30, 1e-9);
  EXPECT_FALSE(MediaTime::invalid().isValid());
  // NaN seconds gives an invalid time rather than a garbage value.
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isValid());
  EXPECT_TRUE(hostTimeNow().isValid());
}

}  // namespace
}  // namespace orvella
