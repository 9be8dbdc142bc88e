// The node for clients that state no format, against a real session, read by GStreamer's
// pipewiresrc without caps: any number watch at once, each getting NV12 at the size of the frames
// sent (PipeWire 0.3.65 failed every such watcher but the first, and the session manager left it
// waiting); the nodes made for them go again once they have left.
#include "platform/pipewire/PipeWireAnyFormatSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/pipewire/PipeWireCameraTestSupport.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::CameraPictures;
using testing::Process;
using testing::waitFor;
namespace fs = std::filesystem;

constexpr const char* kNode = "orvella-test-any-format";

// pipewiresrc without caps watching the node for `count` frames (without end when 0), written raw
// to `file`; its messages go to `log`.
std::unique_ptr<Process> watchWithoutFormat(int count, const fs::path& file, const fs::path& log) {
  std::vector<std::string> argv{"gst-launch-1.0", "pipewiresrc", std::string("target-object=") + kNode};
  if (count > 0) argv.push_back("num-buffers=" + std::to_string(count));
  argv.insert(argv.end(), {"!", "filesink", "location=" + file.string()});
  return std::make_unique<Process>(argv, 60s, false, log);
}

class PipeWireAnyFormatSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    std::string error;
    connection_ = PipeWireConnection::connect("Orvella test", &error);
    ASSERT_TRUE(connection_) << error;
    source_ = PipeWireAnyFormatSource::make(connection_, {kNode, "Orvella Test Any Format", 640, 480, "Stream/Output/Unknown"},
                                            rt::DispatchQueue("test.any-format"), [this](bool w) { watched_ = w; }, &error);
    ASSERT_TRUE(source_) << error;
    // Frames of one grey, 30 a second, 1/30 s apart.
    sender_ = std::jthread([this](std::stop_token stop) {
      auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 640, 480);
      const auto start = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
      for (int i = 0; !stop.stop_requested(); ++i) {
        auto frame = pool->createPixelBuffer();
        std::memset(frame->baseAddress(0), 110, frame->bytesPerRow(0) * std::size_t(frame->planeHeight(0)));
        std::memset(frame->baseAddress(1), 128, frame->bytesPerRow(1) * std::size_t(frame->planeHeight(1)));
        source_->send(frame, start + std::uint64_t(i) * 1'000'000'000 / 30);
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  void TearDown() override {
    sender_ = {};
    source_.reset();
  }

  std::shared_ptr<PipeWireConnection> connection_;
  std::unique_ptr<PipeWireAnyFormatSource> source_;
  std::jthread sender_;
  std::atomic<bool> watched_{false};
};

TEST_F(PipeWireAnyFormatSourceTest, ClientsThatStateNoFormatWatchAtOnceEachWithItsFrames) {
  const fs::path folder = testing::temporaryFile("any-format");
  fs::create_directories(folder);
  auto first = watchWithoutFormat(0, folder / "first.nv12", folder / "first.log");
  ASSERT_TRUE(waitFor([&] { return watched_.load() && fs::exists(folder / "first.nv12") &&
                                   fs::file_size(folder / "first.nv12") >= 640u * 480 * 3 / 2; },
                      20s))
      << testing::fileText(folder / "first.log");

  // Two more, one after the other, while the first watches; then two at the same moment.
  const std::vector<std::vector<std::string>> rounds = {{"second"}, {"third"}, {"fourth", "fifth"}};
  for (const auto& round : rounds) {
    std::vector<std::unique_ptr<Process>> others;
    for (const auto& name : round) others.push_back(watchWithoutFormat(30, folder / (name + ".nv12"), folder / (name + ".log")));
    for (std::size_t i = 0; i < round.size(); ++i) {
      SCOPED_TRACE(round[i]);
      EXPECT_TRUE(waitFor([&] { return !others[i]->running(); }, 30s)) << "still waiting\n"
                                                                        << testing::fileText(folder / (round[i] + ".log"));
      EXPECT_EQ(others[i]->wait(), 0) << testing::fileText(folder / (round[i] + ".log"));
      const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, folder / (round[i] + ".nv12"));
      ASSERT_EQ(pictures.count(), 30u) << "30 NV12 frames of 640 x 480";
      EXPECT_TRUE(pictures.whole());
      EXPECT_EQ(pictures.luma(29, 320, 240), 110);
      EXPECT_EQ(pictures.chroma(29, 0, 320, 240), 128);
    }
    EXPECT_GE(source_->nodeCount(), round.size() + 1) << "a node for each watcher";
  }

  // The first watched all along.
  const auto before = fs::file_size(folder / "first.nv12");
  EXPECT_TRUE(waitFor([&] { return fs::file_size(folder / "first.nv12") >= before + 10u * 640 * 480 * 3 / 2; }, 10s))
      << "the first watcher goes on getting frames";
  EXPECT_TRUE(first->running()) << testing::fileText(folder / "first.log");
  first->interrupt();
  first->wait();
  EXPECT_EQ(testing::fileText(folder / "first.log").find("ERROR"), std::string::npos) << testing::fileText(folder / "first.log");

  // Once nobody watches, the nodes made for them go again: the first and one free one at most.
  EXPECT_TRUE(waitFor([&] { return !watched_.load() && source_->nodeCount() <= 2; }, 20s)) << source_->nodeCount();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvella::pipewire
