/*
 * Runs MediaIOStreamReader against an in-process test provider. A frame sent by the provider's
 * source reaches the handler only after the deterministic loop runs the reader's queue. It arrives
 * either converted to BGRA or as the very buffer that was sent. No frame arrives once stop() has
 * returned.
 */
#include "platform/mediaio/MediaIOStreamReader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

// A '420v' frame of one video-range colour.
PixelBufferRef solid(int w, int h, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  // A '420v' frame has a full-size luma plane 0 and a half-size plane 1 of interleaved Cb,Cr byte
  // pairs. The memset fills every luma row, padding included.
  auto b = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
  std::memset(b->baseAddress(0), y, b->bytesPerRow(0) * static_cast<std::size_t>(h));
  for (int row = 0; row < b->planeHeight(1); ++row) {
    std::uint8_t* p = b->baseAddress(1) + row * b->bytesPerRow(1);
    for (int x = 0; x < b->planeWidth(1); ++x) p[2 * x] = cb, p[2 * x + 1] = cr;
  }
  return b;
}

class MediaIOStreamReaderTest : public ::testing::Test {
 protected:
  MediaIOStreamReaderTest() { connector->publish("test", p.provider); }
  // The system's links are dropped before the provider is withdrawn. Then the loop runs whatever
  // work is still posted.
  ~MediaIOStreamReaderTest() override {
    system->disconnectAll();
    connector->withdraw("test");
    loop.runUntilIdle();
  }
  rt::DeterministicLoop loop;
  testing::TestProvider p;
  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();
  std::shared_ptr<MediaIOSystem> system = MediaIOSystem::create(connector);
  rt::DispatchQueue queue{"test.reader"};
};

TEST_F(MediaIOStreamReaderTest, HandsFramesOverAs32BitBGRA) {
  auto reader = MediaIOStreamReader::open(system, "TestCamera_UID", PixelFormat::bgra32, queue);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->formats().size(), 1u);
  std::vector<VideoSampleBuffer> got;
  ASSERT_EQ(reader->start([&](const VideoSampleBuffer& s) { got.push_back(s); }), kMediaIONoError);
  struct Case {
    std::uint8_t y, cb, cr;
    int r, g, b;
  } cases[] = {{235, 128, 128, 255, 255, 255}, {16, 128, 128, 0, 0, 0}, {63, 102, 240, 255, 0, 0}, {173, 42, 26, 0, 255, 0}};
  for (const auto& c : cases) p.source->send(VideoSampleBuffer{solid(64, 48, c.y, c.cb, c.cr), MediaTime{1, 30}, {1, 30}, {}}, 0, 0);
  // Sending only queues the frames and posts a delivery; nothing runs until the loop does.
  EXPECT_TRUE(got.empty()) << "delivered on the reader's queue";
  loop.runUntilIdle();
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const PixelBuffer& b = *got[i].imageBuffer;
    ASSERT_EQ(b.format(), PixelFormat::bgra32);
    EXPECT_EQ(b.width(), 64);
    // This reads the pixel at row 20, column 30, with 4 bytes per pixel. In BGRA order, byte 2 is
    // red, byte 0 is blue and byte 3 is alpha.
    const std::uint8_t* px = b.baseAddress(0) + 20 * b.bytesPerRow(0) + 4 * 30;
    EXPECT_NEAR(px[2], cases[i].r, 3) << i;
    EXPECT_NEAR(px[1], cases[i].g, 3) << i;
    EXPECT_NEAR(px[0], cases[i].b, 3) << i;
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(got[i].presentationTimeStamp, (MediaTime{1, 30}));
  }
}

TEST_F(MediaIOStreamReaderTest, PassesFramesAsSentAndStopsWhenAsked) {
  // A UID that no device has gives a null reader.
  EXPECT_FALSE(MediaIOStreamReader::open(system, "Nobody_UID", PixelFormat::bgra32, queue));
  auto reader = MediaIOStreamReader::open(system, "TestCamera_UID", PixelFormat::yuv420BiPlanarVideoRange, queue);
  ASSERT_TRUE(reader);
  std::vector<const PixelBuffer*> got;
  ASSERT_EQ(reader->start([&](const VideoSampleBuffer& s) { got.push_back(s.imageBuffer.get()); }), kMediaIONoError);
  EXPECT_TRUE(p.camera->isRunningSomewhere());
  auto frame = solid(64, 48, 100, 128, 128);
  p.source->send(VideoSampleBuffer{frame}, 0, 0);
  loop.runUntilIdle();
  ASSERT_EQ(got.size(), 1u);
  // The frame's format matches the output format, so the handler gets the sent buffer itself, not
  // a copy.
  EXPECT_EQ(got[0], frame.get());
  ASSERT_EQ(reader->stop(), kMediaIONoError);
  EXPECT_FALSE(p.camera->isRunningSomewhere());
  // This frame is sent after stop(), and it must not reach the handler.
  p.source->send(VideoSampleBuffer{frame}, 0, 0);
  loop.runUntilIdle();
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace orvella
