// A camera node against a real session, read by GStreamer's pipewiresrc: the watcher receives the
// frames sent, at their size and in NV12; the owner hears when someone watches and when nobody
// does any more; a new frame size is renegotiated; the node shows no format once nobody watches.
// Watchers with caps filters get each offered format, size and rate; one asking for something not
// offered, or for another format than the one being watched, fails at once with an error.
#include "platform/pipewire/PipeWireVideoSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <cstring>
#include <thread>

#include "platform/pipewire/CameraFormatOffer.h"
#include "platform/pipewire/PipeWireCameraTestSupport.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::CameraPictures;
using testing::CameraRequest;
using testing::Process;
using testing::waitFor;
namespace fs = std::filesystem;

// Sends frames of one size, painted by their number, at 30 Hz with time stamps 1/30 s apart while
// it lives.
class FrameSender {
 public:
  using Paint = std::function<void(PixelBuffer&, int index)>;
  FrameSender(PipeWireVideoSource& source, int width, int height, Paint paint)
      : thread_([this, &source, width, height, paint = std::move(paint)] {
          auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
          const auto start = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
          for (int i = 0; !stop_.load(); ++i) {
            auto frame = pool->createPixelBuffer();
            paint(*frame, i);
            source.send(frame, start + std::uint64_t(i) * 1'000'000'000 / 30);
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

FrameSender::Paint flat(std::uint8_t luma, std::uint8_t cb, std::uint8_t cr) {
  return [=](PixelBuffer& frame, int) {
    std::memset(frame.baseAddress(0), luma, frame.bytesPerRow(0) * std::size_t(frame.planeHeight(0)));
    for (int y = 0; y < frame.planeHeight(1); ++y) {
      std::uint8_t* row = frame.baseAddress(1) + std::size_t(y) * frame.bytesPerRow(1);
      for (int x = 0; x < frame.planeWidth(1); ++x) {
        row[2 * x] = cb;
        row[2 * x + 1] = cr;
      }
    }
  };
}

YCbCrPictureFormat formatNamed(const std::string& name) {
  for (YCbCrPictureFormat f : {YCbCrPictureFormat::nv12, YCbCrPictureFormat::i420, YCbCrPictureFormat::yuy2}) {
    if (name == toString(f)) return f;
  }
  ADD_FAILURE() << "no format " << name;
  return YCbCrPictureFormat::nv12;
}

// What GStreamer receives from the camera: `count` NV12 frames, raw, one after the other.
std::string readFrames(const std::string& node, int count) {
  const auto path = testing::temporaryFile(node + ".nv12");
  Process gst({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node, "num-buffers=" + std::to_string(count), "!",
               "video/x-raw,format=NV12", "!", "filesink", "location=" + path.string()},
              15s);
  EXPECT_EQ(gst.wait(), 0);
  std::string bytes = testing::fileText(path);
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

  // Until the first frame of a sender has come, or while a watcher that just ended still counts,
  // the node offers what it offered before: the next watcher waits until nobody watches and the
  // session has the new size.
  void offerToTheNextWatcher(int width, int height) {
    ASSERT_TRUE(waitFor([&] { return !source_->watched(); }));
    source_->offer(width, height);
    ASSERT_TRUE(connection_->roundTrip());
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

  FrameSender sender(*source_, 640, 480, flat(90, 128, 128));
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
    FrameSender sender(*source_, 640, 480, flat(60, 128, 128));
    ASSERT_EQ(readFrames("orvella-test-camera", 3).size(), 3u * 640 * 480 * 3 / 2);
  }
  FrameSender sender(*source_, 320, 240, flat(200, 128, 128));
  offerToTheNextWatcher(320, 240);
  const std::string bytes = readFrames("orvella-test-camera", 3);
  ASSERT_EQ(bytes.size(), 3u * 320 * 240 * 3 / 2);
  EXPECT_EQ(std::uint8_t(bytes[500]), 200);
}

// A watcher's clients cannot follow a format change in mid-stream: when the frames change size
// while someone watches, the watcher keeps its size and gets the new frames fitted into it (here
// 16:9 frames into 4:3, with black bars above and below); the next watcher gets the new size.
TEST_F(PipeWireVideoSourceTest, AWatcherKeepsItsSizeWhenTheFramesChangeSizeInMidStream) {
  const auto path = testing::temporaryFile("test-camera-resized.nv12");
  auto sender = std::make_unique<FrameSender>(*source_, 640, 480, flat(60, 128, 128));
  Process gst({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=orvella-test-camera", "num-buffers=45", "!",
               "video/x-raw,format=NV12", "!", "filesink", "location=" + path.string()},
              15s);
  ASSERT_TRUE(waitFor([&] { return source_->framesDelivered() >= 5; }));
  sender = std::make_unique<FrameSender>(*source_, 320, 180, flat(200, 128, 128));
  EXPECT_EQ(gst.wait(), 0);
  sender.reset();
  const std::string bytes = testing::fileText(path);
  std::filesystem::remove(path);
  const std::size_t frame = 640 * 480 * 3 / 2;
  ASSERT_EQ(bytes.size(), 45 * frame) << "45 frames of 640 x 480";
  EXPECT_EQ(std::uint8_t(bytes[0 * frame + 320]), 60) << "the first frame, before the change";
  const std::size_t last = 44 * frame;
  EXPECT_EQ(std::uint8_t(bytes[last + 240 * 640 + 320]), 200) << "the new frames, scaled to the watcher's width";
  EXPECT_EQ(std::uint8_t(bytes[last + 10 * 640 + 320]), 16) << "a black bar above";
  EXPECT_EQ(std::uint8_t(bytes[last + 470 * 640 + 320]), 16) << "a black bar below";

  FrameSender next(*source_, 320, 180, flat(90, 128, 128));
  offerToTheNextWatcher(320, 180);
  const std::string after = readFrames("orvella-test-camera", 3);
  ASSERT_EQ(after.size(), 3u * 320 * 180 * 3 / 2) << "the next watcher gets the new size";
  EXPECT_EQ(std::uint8_t(after[500]), 90);
}

// The node's format is the one being watched while someone watches, and none once nobody does:
// PipeWire's V4L2 emulation hands every V4L2 application the node's format when it has one,
// whatever size the application asks for.
TEST_F(PipeWireVideoSourceTest, ANodeNobodyWatchesShowsNoFormat) {
  FrameSender sender(*source_, 640, 480, flat(90, 128, 128));
  auto format = [] { return testing::run({"pw-cli", "enum-params", "orvella-test-camera", "Format"}).output; };
  auto watching = testing::watchCamera("orvella-test-camera", {"YUY2", 320, 240}, 300, "/dev/null");
  ASSERT_TRUE(waitFor([&] { return source_->framesDelivered() >= 3; }, 10s));
  EXPECT_NE(format().find("Rectangle 320x240"), std::string::npos) << format();
  watching->interrupt();
  watching->wait();
  EXPECT_TRUE(waitFor([&] { return !source_->watched() && format().find("Rectangle") == std::string::npos; }, 10s))
      << format();
}

// Frames of 1280 x 720 (flat luma 150, Cb 90, Cr 200) reach watchers in every format and size
// offered for them; 640 x 480 has them with black bars above and below.
TEST_F(PipeWireVideoSourceTest, EachOfferedFormatAndSizeReachesItsWatcher) {
  FrameSender sender(*source_, 1280, 720, flat(150, 90, 200));
  offerToTheNextWatcher(1280, 720);
  std::vector<CameraRequest> requests;
  for (YCbCrPictureFormat format : kCameraFormats) {
    for (const CameraPictureSize& size : offeredCameraSizes(1280, 720)) {
      requests.push_back({toString(format), size.width, size.height});
    }
  }
  ASSERT_EQ(requests.size(), 15u);
  const fs::path file = testing::temporaryFile("test-camera-formats.raw");
  for (const CameraRequest& request : requests) {
    SCOPED_TRACE(request.caps());
    // The last watcher's format is no longer held when the next asks for another.
    ASSERT_TRUE(waitFor([&] { return !source_->watched(); }));
    auto gst = testing::watchCamera("orvella-test-camera", request, 5, file);
    ASSERT_EQ(gst->wait(), 0);
    const CameraPictures pictures(formatNamed(request.format), request.width, request.height, file);
    ASSERT_TRUE(pictures.whole()) << pictures.bytes.size() << " bytes";
    ASSERT_EQ(pictures.count(), 5u);
    const int centreX = request.width / 2, centreY = request.height / 2;
    for (std::size_t f = 0; f < pictures.count(); ++f) {
      EXPECT_EQ(pictures.luma(f, centreX, centreY), 150) << "frame " << f;
      EXPECT_EQ(pictures.chroma(f, 0, centreX, centreY), 90) << "frame " << f;
      EXPECT_EQ(pictures.chroma(f, 1, centreX, centreY), 200) << "frame " << f;
      // 16:9 in 4:3: a bar of 60 rows above and below; otherwise the picture to the edges.
      const bool bars = request.height * 16 != request.width * 9;
      EXPECT_EQ(pictures.luma(f, centreX, 2), bars ? 16 : 150) << "frame " << f;
      EXPECT_EQ(pictures.chroma(f, 1, centreX, request.height - 2), bars ? 128 : 200) << "frame " << f;
      EXPECT_EQ(pictures.luma(f, 2, centreY), 150) << "frame " << f;
    }
  }
  fs::remove(file);
}

// At 15 frames a second every other frame of a 30 Hz sender is shown: the frames' numbers (in
// their luma) step by two at least, where at 30 they mostly step by one.
TEST_F(PipeWireVideoSourceTest, AWatcherAt15FramesASecondGetsEveryOtherFrame) {
  FrameSender sender(*source_, 640, 480, [](PixelBuffer& frame, int i) {
    std::memset(frame.baseAddress(0), 20 + 2 * (i % 100), frame.bytesPerRow(0) * std::size_t(frame.planeHeight(0)));
    std::memset(frame.baseAddress(1), 128, frame.bytesPerRow(1) * std::size_t(frame.planeHeight(1)));
  });
  const fs::path file = testing::temporaryFile("test-camera-rate.raw");
  for (int rate : {15, 30}) {
    SCOPED_TRACE(::testing::Message() << rate << " fps");
    ASSERT_TRUE(waitFor([&] { return !source_->watched(); }));  // the last watcher's rate is let go
    auto gst = testing::watchCamera("orvella-test-camera", {"NV12", 640, 480, rate}, 10, file);
    ASSERT_EQ(gst->wait(), 0);
    const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, file);
    ASSERT_EQ(pictures.count(), 10u);
    int singleSteps = 0;
    for (std::size_t f = 1; f < pictures.count(); ++f) {
      const int step = ((pictures.luma(f, 320, 240) - pictures.luma(f - 1, 320, 240)) / 2 + 100) % 100;
      EXPECT_GE(step, 1) << "frame " << f << " shown twice";
      if (step == 1) ++singleSteps;
    }
    if (rate == 15) {
      EXPECT_EQ(singleSteps, 0) << "a frame 1/30 s after the last one shown";
    } else {
      EXPECT_GT(singleSteps, 0);
    }
  }
  fs::remove(file);
}

// A client asking for a size, rate or format not offered is told so at once, with what is
// offered, instead of waiting for ever without a word. (WirePlumber 0.4.13 sometimes sees the
// failed link first and destroys such a client's node, and Debian 12's pipewiresrc does not leave
// its negotiation after an error by itself: the test ends each client.)
TEST_F(PipeWireVideoSourceTest, AWatcherAskingForWhatIsNotOfferedIsToldAtOnce) {
  FrameSender sender(*source_, 640, 480, flat(90, 128, 128));
  const CameraRequest requests[] = {{"NV12", 641, 479}, {"NV12", 0, 0, 60}, {"RGB"}};
  const fs::path log = testing::temporaryFile("test-camera-refused.log");
  std::uint64_t refused = 0;
  for (const CameraRequest& request : requests) {
    SCOPED_TRACE(request.caps());
    fs::remove(log);
    auto gst = testing::watchCamera("orvella-test-camera", request, 5, "/dev/null", log);
    EXPECT_TRUE(waitFor([&] { return source_->requestsRefused() == refused + 1; }, 10s));
    refused = source_->requestsRefused();
    // The client has the message, unless the session manager took its node away first.
    auto clientNodeGone = [] { return testing::run({"pw-cli", "ls", "Node"}).output.find("gst-launch") == std::string::npos; };
    EXPECT_TRUE(waitFor([&] { return testing::fileText(log).find("stream error: Orvella Test Camera offers") != std::string::npos ||
                                     clientNodeGone(); },
                        10s))
        << testing::fileText(log);
    if (testing::fileText(log).find("stream error") != std::string::npos) {
      EXPECT_NE(testing::fileText(log).find("NV12, I420 or YUY2 at 640x480, 320x240 or 160x120, 30 or 15 fps"), std::string::npos);
    }
    EXPECT_FALSE(source_->watched());
    gst->signal(SIGTERM);
    gst->wait();
    EXPECT_TRUE(waitFor(clientNodeGone));
  }
  fs::remove(log);
}

// Watchers share one format: while one watches YUY2, another asking for NV12 fails at once with
// an error, and one asking for the same format gets it beside the first.
TEST_F(PipeWireVideoSourceTest, ASecondWatcherGetsTheFormatBeingWatchedOrFailsAtOnce) {
  FrameSender sender(*source_, 640, 480, flat(120, 128, 128));
  const fs::path first = testing::temporaryFile("test-camera-first.raw");
  const fs::path second = testing::temporaryFile("test-camera-second.raw");
  const fs::path log = testing::temporaryFile("test-camera-second.log");
  fs::remove(log);
  auto watching = testing::watchCamera("orvella-test-camera", {"YUY2", 640, 480}, 300, first);
  ASSERT_TRUE(waitFor([&] { return source_->framesDelivered() >= 5; }, 10s));

  auto other = testing::watchCamera("orvella-test-camera", {"NV12", 640, 480}, 5, second, log);
  EXPECT_TRUE(waitFor([&] { return !other->running(); }, 10s)) << "still waiting\n" << testing::fileText(log);
  EXPECT_EQ(other->wait(), 1);
  EXPECT_NE(testing::fileText(log).find("ERROR"), std::string::npos) << testing::fileText(log);

  auto same = testing::watchCamera("orvella-test-camera", {"YUY2", 640, 480}, 5, second);
  EXPECT_EQ(same->wait(), 0);
  const CameraPictures shared(YCbCrPictureFormat::yuy2, 640, 480, second);
  EXPECT_EQ(shared.count(), 5u);
  EXPECT_EQ(shared.luma(4, 320, 240), 120);
  // The first goes on watching: ten frames by now or soon (the second's five took about as long as
  // ten of the first's, too close to count them at once).
  const auto firstFrames = [&] {
    std::error_code error;
    const auto size = fs::file_size(first, error);
    return error ? 0 : size / (640u * 480 * 2);
  };
  EXPECT_TRUE(waitFor([&] { return firstFrames() >= 10; }, 10s)) << firstFrames() << " frames";
  EXPECT_TRUE(watching->running()) << "the first watcher is still watching";
  watching->interrupt();
  watching->wait();
  const CameraPictures firsts(YCbCrPictureFormat::yuy2, 640, 480, first);
  ASSERT_GE(firsts.count(), 10u);
  EXPECT_EQ(firsts.luma(firsts.count() - 1, 320, 240), 120);
  for (const auto& f : {first, second, log}) fs::remove(f);
}

}  // namespace
}  // namespace orvella::pipewire
