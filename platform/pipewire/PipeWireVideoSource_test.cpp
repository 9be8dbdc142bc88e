// A camera node against a real session, read by GStreamer's pipewiresrc: the watcher receives the
// frames sent, at their size and in NV12; the owner hears when someone watches and when nobody
// does any more; a new frame size is renegotiated.
#include "platform/pipewire/PipeWireVideoSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::waitFor;

// Sends frames of one size with a given luma at 30 Hz while it lives.
class FrameSender {
 public:
  FrameSender(PipeWireVideoSource& source, int width, int height, std::uint8_t luma)
      : thread_([this, &source, width, height, luma] {
          auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
          while (!stop_.load()) {
            auto frame = pool->createPixelBuffer();
            for (int plane = 0; plane < 2; ++plane) {
              std::memset(frame->baseAddress(plane), plane == 0 ? luma : 128,
                          frame->bytesPerRow(plane) * std::size_t(frame->planeHeight(plane)));
            }
            source.send(frame, std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
            std::this_thread::sleep_for(33ms);
          }
        }) {}
  ~FrameSender() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What GStreamer receives from the camera: `count` NV12 frames, raw, one after the other.
std::string readFrames(const std::string& node, int count) {
  const auto path = std::filesystem::temp_directory_path() / ("orvella-" + node + ".nv12");
  Process gst({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node, "num-buffers=" + std::to_string(count), "!",
               "video/x-raw,format=NV12", "!", "filesink", "location=" + path.string()},
              15s);
  EXPECT_EQ(gst.wait(), 0);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

class PipeWireVideoSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    std::string error;
    connection_ = PipeWireConnection::connect("Orvella test", &error);
    ASSERT_TRUE(connection_) << error;
    source_ = PipeWireVideoSource::make(connection_, {"orvella-test-camera", "Orvella Test Camera", 640, 480},
                                        rt::DispatchQueue("test.watched"), [this](bool w) {
                                          if (w) ++watchStarts_;
                                          else ++watchEnds_;
                                        },
                                        &error);
    ASSERT_TRUE(source_) << error;
  }

  std::shared_ptr<PipeWireConnection> connection_;
  std::unique_ptr<PipeWireVideoSource> source_;
  std::atomic<int> watchStarts_{0}, watchEnds_{0};
};

TEST_F(PipeWireVideoSourceTest, AWatcherReceivesTheFramesSentAtTheirSizeAndTheOwnerHearsOfIt) {
  const auto nodes = testing::run({"pw-cli", "ls", "Node"}).output;
  EXPECT_NE(nodes.find("media.class = \"Video/Source\""), std::string::npos) << nodes;
  EXPECT_NE(nodes.find("node.description = \"Orvella Test Camera\""), std::string::npos) << nodes;
  EXPECT_FALSE(source_->watched());

  FrameSender sender(*source_, 640, 480, 90);
  const std::string bytes = readFrames("orvella-test-camera", 10);
  const std::size_t frame = 640 * 480 * 3 / 2;
  ASSERT_EQ(bytes.size(), 10 * frame);
  for (std::size_t f = 0; f < 10; ++f) {
    EXPECT_EQ(std::uint8_t(bytes[f * frame + 1234]), 90) << "luma of frame " << f;
    EXPECT_EQ(std::uint8_t(bytes[f * frame + 640 * 480 + 99]), 128) << "chroma of frame " << f;
  }
  EXPECT_TRUE(waitFor([&] { return watchStarts_.load() == 1 && watchEnds_.load() == 1; }));
  EXPECT_FALSE(source_->watched());
  EXPECT_GE(source_->framesDelivered(), 10u);
}

TEST_F(PipeWireVideoSourceTest, ANewFrameSizeIsOfferedToTheNextWatcher) {
  {
    FrameSender sender(*source_, 640, 480, 60);
    ASSERT_EQ(readFrames("orvella-test-camera", 3).size(), 3u * 640 * 480 * 3 / 2);
  }
  FrameSender sender(*source_, 320, 240, 200);
  std::this_thread::sleep_for(100ms);
  const std::string bytes = readFrames("orvella-test-camera", 3);
  ASSERT_EQ(bytes.size(), 3u * 320 * 240 * 3 / 2);
  EXPECT_EQ(std::uint8_t(bytes[500]), 200);
}

// A watcher's clients cannot follow a format change in mid-stream: when the frames change size
// while someone watches, the watcher keeps its size and gets the new frames fitted into it (here
// 16:9 frames into 4:3, with black bars above and below); the next watcher gets the new size.
TEST_F(PipeWireVideoSourceTest, AWatcherKeepsItsSizeWhenTheFramesChangeSizeInMidStream) {
  const auto path = std::filesystem::temp_directory_path() / "orvella-test-camera-resized.nv12";
  auto sender = std::make_unique<FrameSender>(*source_, 640, 480, 60);
  Process gst({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=orvella-test-camera", "num-buffers=45", "!",
               "video/x-raw,format=NV12", "!", "filesink", "location=" + path.string()},
              15s);
  ASSERT_TRUE(waitFor([&] { return source_->framesDelivered() >= 5; }));
  sender = std::make_unique<FrameSender>(*source_, 320, 180, 200);
  EXPECT_EQ(gst.wait(), 0);
  sender.reset();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  const std::size_t frame = 640 * 480 * 3 / 2;
  ASSERT_EQ(bytes.size(), 45 * frame) << "45 frames of 640 x 480";
  EXPECT_EQ(std::uint8_t(bytes[0 * frame + 320]), 60) << "the first frame, before the change";
  const std::size_t last = 44 * frame;
  EXPECT_EQ(std::uint8_t(bytes[last + 240 * 640 + 320]), 200) << "the new frames, scaled to the watcher's width";
  EXPECT_EQ(std::uint8_t(bytes[last + 10 * 640 + 320]), 16) << "a black bar above";
  EXPECT_EQ(std::uint8_t(bytes[last + 470 * 640 + 320]), 16) << "a black bar below";

  FrameSender next(*source_, 320, 180, 90);
  std::this_thread::sleep_for(100ms);
  const std::string after = readFrames("orvella-test-camera", 3);
  ASSERT_EQ(after.size(), 3u * 320 * 180 * 3 / 2) << "the next watcher gets the new size";
  EXPECT_EQ(std::uint8_t(after[500]), 90);
}

}  // namespace
}  // namespace orvella::pipewire
