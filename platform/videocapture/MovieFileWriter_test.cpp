// The movie writer keeps the picture it is given: frames are read back from the finished movie
// and their colours compared with the frames that went in.
#include "platform/videocapture/MovieFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/image/ColorConversion.h"
#include "platform/image/PaintedFrame.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Four flat quadrants of clearly different colours: top left, top right, bottom left, bottom right.
const std::array<Rgb, 4> kQuadrants{{{0.8f, 0.2f, 0.2f}, {0.2f, 0.7f, 0.3f}, {0.2f, 0.3f, 0.8f}, {0.5f, 0.5f, 0.5f}}};

// Quadrant index in kQuadrants order: the bottom half adds 2 and the right half adds 1. For w =
// 320 and h = 180, pixel (200, 100) gives 2 + 1 = 3, the bottom right.
int quadrantOf(int x, int y, int w, int h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

// Builds a frame of the four quadrant colours in the asked format. BGRA is painted here byte by
// byte; any other format is left to testing::paintedFrame.
PixelBufferRef quadrantFrame(PixelFormat format, int w, int h) {
  if (format == PixelFormat::bgra32) {
    auto f = PixelBuffer::create(format, w, h);
    for (int y = 0; y < h; ++y) {
      // Rows are reached through bytesPerRow, since a row may be padded past 4 × width bytes.
      std::uint8_t* row = f->baseAddress(0) + static_cast<std::size_t>(y) * f->bytesPerRow(0);
      for (int x = 0; x < w; ++x) {
        const Rgb& c = kQuadrants[static_cast<std::size_t>(quadrantOf(x, y, w, h))];
        // Bytes are stored in B, G, R, A order, BGRA's memory layout, and alpha is opaque.
        row[4 * x + 0] = ColorConversion::unitToByte(c.b);
        row[4 * x + 1] = ColorConversion::unitToByte(c.g);
        row[4 * x + 2] = ColorConversion::unitToByte(c.r);
        row[4 * x + 3] = 255;
      }
    }
    return f;
  }
  return testing::paintedFrame(
      w, h, [w, h](int x, int y) { return kQuadrants[static_cast<std::size_t>(quadrantOf(x, y, w, h))]; });
}

// Y, Cb, Cr means of each quadrant's inside (8 pixels from its edges), per decoded frame.
using QuadrantMeans = std::array<std::array<double, 3>, 4>;

// Decodes the movie's video stream; `frameIndex` selects the frame measured. Empty on failure.
std::optional<QuadrantMeans> decodedMeans(const fs::path& movie, int frameIndex) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<QuadrantMeans> result;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* decoder = nullptr;
  // Stream info must be read before the best video stream can be picked. If that fails, stream is
  // -1 and decoding is skipped, but the cleanup at the end still runs.
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                         : -1;
  // codec is assigned inside the condition, so avcodec_free_context below frees it even when a
  // later step fails.
  if (stream >= 0 && (codec = avcodec_alloc_context3(decoder)) &&
      avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
      avcodec_open2(codec, decoder, nullptr) >= 0) {
    int decoded = 0;
    auto measure = [&] {
      // 4:2:0, planar or with interleaved chroma.
      const bool interleaved = frame->format == AV_PIX_FMT_NV12;
      // Only 4:2:0 output is measured; any other decoder pixel format leaves result empty.
      if (!interleaved && frame->format != AV_PIX_FMT_YUV420P) return;
      QuadrantMeans means{};
      std::array<int, 4> lumaCount{}, chromaCount{};
      const int w = frame->width, h = frame->height;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int q = quadrantOf(x, y, w, h);
          // qx and qy are the position inside the pixel's own quadrant. The 8-pixel margin drops
          // the borders where coding blurs neighbouring colours. For w = 320, a quadrant is 160
          // wide and qx 8 to 151 is counted.
          const int qx = x % (w / 2), qy = y % (h / 2);
          if (qx < 8 || qy < 8 || qx >= w / 2 - 8 || qy >= h / 2 - 8) continue;
          means[q][0] += frame->data[0][y * frame->linesize[0] + x];
          ++lumaCount[q];
          // Chroma is read once per 2×2 block, at even x and y, matching the half-resolution
          // chroma planes.
          if (x % 2 || y % 2) continue;
          const int cy = y / 2, cx = x / 2;
          // NV12 keeps Cb and Cr interleaved in plane 1 at bytes 2cx and 2cx + 1; planar YUV420P
          // keeps them in planes 1 and 2.
          means[q][1] += interleaved ? frame->data[1][cy * frame->linesize[1] + 2 * cx]
                                     : frame->data[1][cy * frame->linesize[1] + cx];
          means[q][2] += interleaved ? frame->data[1][cy * frame->linesize[1] + 2 * cx + 1]
                                     : frame->data[2][cy * frame->linesize[2] + cx];
          ++chromaCount[q];
        }
      }
      for (int q = 0; q < 4; ++q) {
        // std::max avoids dividing by zero when a frame is too small to have a quadrant inside.
        means[q][0] /= std::max(1, lumaCount[q]);
        means[q][1] /= std::max(1, chromaCount[q]);
        means[q][2] /= std::max(1, chromaCount[q]);
      }
      result = means;
    };
    auto drain = [&] {
      // Frames are received until the decoder wants more input. decoded counts every frame, so
      // measure runs once, on the 0-based frame frameIndex.
      while (!result && avcodec_receive_frame(codec, frame) >= 0) {
        if (decoded++ == frameIndex) measure();
        av_frame_unref(frame);
      }
    };
    // Reading stops as soon as the chosen frame has been measured.
    while (!result && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) drain();
      av_packet_unref(packet);
    }
    // A null packet flushes the decoder, releasing frames it still holds, in case the chosen frame
    // had not come out yet.
    if (!result && avcodec_send_packet(codec, nullptr) >= 0) drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return result;
}

struct ColourCase {
  const char* name;
  PixelFormat format;
  std::pair<int, int> firstSize;  // fixes the movie's size
  std::pair<int, int> laterSize;  // the measured frames' size
};
// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class MovieFileWriterColour : public ::testing::TestWithParam<ColourCase> {
 protected:
  // The process id in the folder name keeps test processes running at the same time apart.
  fs::path folder = fs::temp_directory_path() / ("orvella-movie-writer-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(folder); }
  void TearDown() override { fs::remove_all(folder); }
};

TEST_P(MovieFileWriterColour, AFrameReadBackHasTheColoursThatWentIn) {
  const ColourCase& c = GetParam();
  const fs::path movie = folder / (std::string(c.name) + ".mov");
  std::string error;
  auto writer = MovieFileWriter::create(movie, error);
  ASSERT_TRUE(writer) << error;
  auto first = quadrantFrame(c.format, c.firstSize.first, c.firstSize.second);
  auto later = quadrantFrame(c.format, c.laterSize.first, c.laterSize.second);
  // Ten frames at 30 fps. Frame 0 fixes the movie's size and the nine others use laterSize. In the
  // scaled case, those nine are scaled from 640×360 down to 320×180.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(writer->write(i == 0 ? *first : *later, i / 30.0, 1 / 30.0, error)) << error;
  }
  ASSERT_TRUE(writer->finish(error)) << error;
  // Destroying the writer closes the file before it is read back.
  writer.reset();

  // Frame 5 is one of the laterSize frames, so the scaled case measures a scaled picture.
  const auto means = decodedMeans(movie, 5);
  ASSERT_TRUE(means) << "the movie decodes";
  for (int q = 0; q < 4; ++q) {
    const auto in = ColorConversion::toYCbCr(kQuadrants[static_cast<std::size_t>(q)]);
    const std::array<double, 3> expected{in.y, in.cb, in.cr};
    for (int k = 0; k < 3; ++k) {
      static const char* const kComponent[] = {"Y", "Cb", "Cr"};
      // Each decoded mean may differ from the converted input colour by up to 3 code values.
      EXPECT_NEAR((*means)[q][k], expected[k], 3.0) << "quadrant " << q << ", " << kComponent[k];
    }
  }
}

// The last argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Sources, MovieFileWriterColour,
    ::testing::Values(ColourCase{"camera420v", PixelFormat::yuv420BiPlanarVideoRange, {320, 180}, {320, 180}},
                      ColourCase{"camera420vScaled", PixelFormat::yuv420BiPlanarVideoRange, {320, 180}, {640, 360}},
                      ColourCase{"bgra", PixelFormat::bgra32, {320, 180}, {320, 180}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella
