/*
 * Tests V4L2FrameConverter end to end. Each test builds a source frame (YUYV or NV12 by hand,
 * padded to a driver stride, or MJPEG encoded with libavcodec), converts it into a '420v' buffer
 * and reads the planes back row by row, skipping the buffer's own padding. The results are
 * compared with the expected samples. Other tests feed frames, targets and formats the converter
 * must refuse: short frames, noise, wrong sizes, a BGRA target, unconvertible formats and odd
 * sizes.
 */
#include "platform/videocapture/V4L2FrameConverter.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdlib>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace orvella {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes only `width` bytes of each plane-0 row and skips the rest of `bytesPerRow`, so the result
// is width*height bytes at any buffer stride.
Bytes lumaOf(const PixelBuffer& b) {
  Bytes out;
  for (int y = 0; y < b.height(); ++y) {
    const std::uint8_t* row = b.baseAddress(0) + static_cast<std::size_t>(y) * b.bytesPerRow(0);
    out.insert(out.end(), row, row + b.width());
  }
  return out;
}

// Plane 1 interleaves Cb and Cr, so each row gives 2*planeWidth bytes and the result alternates
// Cb, Cr, which is how the chroma tests index it.
Bytes chromaOf(const PixelBuffer& b) {
  Bytes out;
  for (int y = 0; y < b.planeHeight(1); ++y) {
    const std::uint8_t* row = b.baseAddress(1) + static_cast<std::size_t>(y) * b.bytesPerRow(1);
    out.insert(out.end(), row, row + 2 * b.planeWidth(1));
  }
  return out;
}

// Every converter test writes into a video-range bi-planar 4:2:0 buffer of the given size.
std::shared_ptr<PixelBuffer> nv12(int w, int h) {
  return PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
}

TEST(V4L2FrameConverter, YuyvKeepsLumaAndAveragesChromaOverRowPairsAtAnyStride) {
  // 4x4 YUYV, rows padded to 12 bytes (the padding holds 0xEE and must not leak).
  const Bytes rows[4] = {
      {16, 100, 17, 200, 18, 101, 19, 201},
      {20, 103, 21, 202, 22, 110, 23, 230},
      {235, 128, 234, 128, 233, 0, 232, 255},
      {231, 129, 230, 128, 229, 0, 228, 254},
  };
  // 8 is the packed row of 4 YUYV pixels at 2 bytes each; 12 adds 4 bytes of padding per row.
  for (const std::size_t stride : {std::size_t{8}, std::size_t{12}}) {
    SCOPED_TRACE(stride);
    Bytes frame;
    for (const auto& r : rows) {
      frame.insert(frame.end(), r.begin(), r.end());
      // Adds (stride - 8) bytes of 0xEE after each row, so stride 8 adds nothing.
      frame.resize(frame.size() + (stride - 8), 0xEE);
    }
    auto converter = V4L2FrameConverter::create(V4L2_PIX_FMT_YUYV, 4, 4, stride);
    ASSERT_TRUE(converter);
    auto out = nv12(4, 4);
    ASSERT_TRUE(converter->convert(frame.data(), frame.size(), *out));
    // Luma is every other byte of each row, starting with the first, so row 0 gives 16, 17, 18,
    // 19. The second row pair's chroma works out as (128+129+1)/2 = 129, (128+128+1)/2 = 128,
    // (0+0+1)/2 = 0 and (255+254+1)/2 = 255.
    EXPECT_EQ(lumaOf(*out), (Bytes{16, 17, 18, 19, 20, 21, 22, 23, 235, 234, 233, 232, 231, 230, 229, 228}));
    // (100+103+1)/2 = 102, (200+202+1)/2 = 201, (101+110+1)/2 = 106, (201+230+1)/2 = 216; ...
    EXPECT_EQ(chromaOf(*out), (Bytes{102, 201, 106, 216, 129, 128, 0, 255}));
  }
}

TEST(V4L2FrameConverter, Nv12IsCopiedPlaneByPlaneAcrossTheDriversStride) {
  const int w = 4, h = 2;
  const std::size_t stride = 16;
  // Three stride-wide rows: two luma rows, then the single chroma row of a 4x2 frame. Every byte
  // not overwritten stays 0xEE.
  Bytes frame(stride * 3, 0xEE);
  const Bytes luma = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes chroma = {60, 70, 80, 90};
  for (int y = 0; y < h; ++y) std::copy_n(luma.begin() + 4 * y, 4, frame.begin() + static_cast<long>(stride) * y);
  // The chroma plane starts at the third stride row, right after the h luma rows.
  std::copy(chroma.begin(), chroma.end(), frame.begin() + static_cast<long>(stride) * h);
  auto converter = V4L2FrameConverter::create(V4L2_PIX_FMT_NV12, w, h, stride);
  ASSERT_TRUE(converter);
  auto out = nv12(w, h);
  // The last chroma row needs no padding behind it.
  ASSERT_TRUE(converter->convert(frame.data(), stride * 2 + 4, *out));
  EXPECT_EQ(lumaOf(*out), luma);
  EXPECT_EQ(chromaOf(*out), chroma);
}

TEST(V4L2FrameConverter, RefusesFramesAndBuffersThatDoNotFit) {
  Bytes big(1 << 16, 0x80);
  struct Case {
    const char* name;
    std::uint32_t fourcc;
    std::size_t stride;
    std::size_t bytes;
    int outWidth, outHeight;
  };
  // Worked sizes: a packed 8x4 YUYV frame is 64 bytes, and 63 is one short. At stride 32, 32*3+15
  // = 111 bytes is three full rows plus 15 of the last row's 16 image bytes. An 8x4 NV12 frame of
  // 32 bytes holds only its luma.
  const Case cases[] = {
      {"YUYV one byte short", V4L2_PIX_FMT_YUYV, 0, 8 * 4 * 2 - 1, 8, 4},
      {"YUYV short of its stride", V4L2_PIX_FMT_YUYV, 32, 32 * 3 + 15, 8, 4},
      {"NV12 without its chroma", V4L2_PIX_FMT_NV12, 0, 8 * 4, 8, 4},
      {"YUYV into a buffer of another size", V4L2_PIX_FMT_YUYV, 0, 8 * 4 * 2, 8, 6},
      {"empty MJPEG frame", V4L2_PIX_FMT_MJPEG, 0, 0, 8, 4},
      {"MJPEG frame of noise", V4L2_PIX_FMT_MJPEG, 0, 4096, 8, 4},
  };
  // A fixed seed gives the same noise on every run, so the MJPEG noise case is repeatable.
  std::srand(7);
  for (auto& b : big) b = static_cast<std::uint8_t>(std::rand());
  big[0] = 0xFF;
  big[1] = 0xD8;  // a JPEG start marker, then noise
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converter = V4L2FrameConverter::create(c.fourcc, 8, 4, c.stride);
    ASSERT_TRUE(converter);
    auto out = nv12(c.outWidth, c.outHeight);
    // `big` has 65536 bytes, more than any case's byte count, so only the passed size limits the
    // frame.
    EXPECT_FALSE(converter->convert(big.data(), c.bytes, *out));
  }
  auto bgra = PixelBuffer::create(PixelFormat::bgra32, 8, 4);
  // With all 65536 bytes available, the frame cannot be short, so the refusal comes from the BGRA
  // target alone.
  EXPECT_FALSE(V4L2FrameConverter::create(V4L2_PIX_FMT_YUYV, 8, 4, 0)->convert(big.data(), big.size(), *bgra));
}

TEST(V4L2FrameConverter, OnlyConvertibleFormatsAndEvenSizesHaveAConverter) {
  // H264 has no converter; width 63 and height 47 are odd; width 0 is refused. MJPEG at 64x48 must
  // succeed, which also shows a decoder is available.
  EXPECT_FALSE(V4L2FrameConverter::create(V4L2_PIX_FMT_H264, 64, 48, 0));
  EXPECT_FALSE(V4L2FrameConverter::create(V4L2_PIX_FMT_YUYV, 63, 48, 0));
  EXPECT_FALSE(V4L2FrameConverter::create(V4L2_PIX_FMT_NV12, 64, 47, 0));
  EXPECT_FALSE(V4L2FrameConverter::create(V4L2_PIX_FMT_MJPEG, 0, 48, 0));
  EXPECT_TRUE(V4L2FrameConverter::create(V4L2_PIX_FMT_MJPEG, 64, 48, 0));
}

// A JPEG as a webcam sends it (full-range 4:2:2), encoded by libavcodec at its finest quantiser.
// `sample(x, y)` gives the Y, Cb, Cr of each pixel.
Bytes makeJpeg(int w, int h, const std::function<std::array<std::uint8_t, 3>(int, int)>& sample) {
  // Without an MJPEG encoder the result is empty, which the callers assert against.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  // In 4:2:2 the chroma planes are half width and full height, hence the x/2 column. Both pixels
  // of a pair write the same chroma sample, and the second write stands.
  ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
  ctx->color_range = AVCOL_RANGE_JPEG;
  ctx->time_base = {1, 30};
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  Bytes jpeg;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = w;
    frame->height = h;
    frame->quality = FF_QP2LAMBDA;
    // Alignment 0 lets libavutil choose the alignment, so rows may be wider than `w`; the loops
    // index by `linesize`.
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto s = sample(x, y);
        frame->data[0][y * frame->linesize[0] + x] = s[0];
        frame->data[1][y * frame->linesize[1] + x / 2] = s[1];
        frame->data[2][y * frame->linesize[2] + x / 2] = s[2];
      }
    }
    AVPacket* packet = av_packet_alloc();
    // One frame in, one packet out. Any failure leaves `jpeg` empty.
    if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, packet) == 0) {
      jpeg.assign(packet->data, packet->data + packet->size);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  avcodec_free_context(&ctx);
  return jpeg;
}

TEST(V4L2FrameConverter, MjpegIsDecodedAndScaledToVideoRange) {
  struct Case {
    std::array<std::uint8_t, 3> full;   // Y, Cb, Cr as the JPEG holds them
    // Worked case {128, 0, 255}: 16 + 128*219/255 = 125.9 becomes 126; 128 - 128*224/255 = 15.6
    // becomes 16; 128 + 127*224/255 = 239.6 becomes 240.
    std::array<int, 3> video;           // 16 + Y * 219/255, 128 + (C - 128) * 224/255
  };
  const Case cases[] = {
      {{0, 128, 128}, {16, 128, 128}},
      {{255, 128, 128}, {235, 128, 128}},
      {{128, 0, 255}, {126, 16, 240}},
      {{200, 64, 200}, {188, 72, 191}},
  };
  const int w = 64, h = 48;
  auto converter = V4L2FrameConverter::create(V4L2_PIX_FMT_MJPEG, w, h, 0);
  ASSERT_TRUE(converter);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.full));
    const Bytes jpeg = makeJpeg(w, h, [&](int, int) { return c.full; });
    ASSERT_FALSE(jpeg.empty());
    auto out = nv12(w, h);
    ASSERT_TRUE(converter->convert(jpeg.data(), jpeg.size(), *out));
    // A tolerance of 2 allows for encoder quantisation and rounding. Every pixel must be within
    // it, not just the mean.
    for (std::uint8_t v : lumaOf(*out)) ASSERT_NEAR(v, c.video[0], 2);
    const Bytes chroma = chromaOf(*out);
    // Steps over Cb, Cr pairs as chromaOf lays them out.
    for (std::size_t i = 0; i < chroma.size(); i += 2) {
      ASSERT_NEAR(chroma[i], c.video[1], 2);
      ASSERT_NEAR(chroma[i + 1], c.video[2], 2);
    }
  }
}

TEST(V4L2FrameConverter, MjpegKeepsThePictureUprightAndRefusesAnotherSize) {
  const int w = 64, h = 64;
  // Dark top half, light bottom half, a light left column block in the top half.
  const Bytes jpeg = makeJpeg(w, h, [](int x, int y) -> std::array<std::uint8_t, 3> {
    if (y >= 32) return {255, 128, 128};
    return {static_cast<std::uint8_t>(x < 16 ? 255 : 0), 128, 128};
  });
  ASSERT_FALSE(jpeg.empty());
  auto converter = V4L2FrameConverter::create(V4L2_PIX_FMT_MJPEG, w, h, 0);
  auto out = nv12(w, h);
  ASSERT_TRUE(converter->convert(jpeg.data(), jpeg.size(), *out));
  const Bytes luma = lumaOf(*out);
  auto at = [&](int x, int y) { return luma[static_cast<std::size_t>(y * w + x)]; };
  // Away from the edges, where the codec may ring.
  EXPECT_NEAR(at(40, 8), 16, 3);
  EXPECT_NEAR(at(4, 8), 235, 3);
  EXPECT_NEAR(at(40, 56), 235, 3);
  EXPECT_NEAR(at(4, 56), 235, 3);

  auto smaller = V4L2FrameConverter::create(V4L2_PIX_FMT_MJPEG, 32, 32, 0);
  auto smallOut = nv12(32, 32);
  // The JPEG is 64x64, and a converter set up for 32x32 must refuse it.
  EXPECT_FALSE(smaller->convert(jpeg.data(), jpeg.size(), *smallOut));
}

}  // namespace
}  // namespace orvella
