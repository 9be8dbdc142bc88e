// The node for clients that state no format, against a real session, read by GStreamer's
// pipewiresrc without caps: any number watch at once, each getting NV12 at the size of the frames
// sent (PipeWire 0.3.65 failed every such watcher but the first, and the session manager left it
// waiting); the nodes made for them go again once they have left.
#include "platform/pipewire/PipeWireAnyFormatSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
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
    fs::create_directories(folder_);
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
    fs::remove_all(folder_);
  }

  // A first watcher without end, once it has its first frame (null, having failed, when not).
  std::unique_ptr<Process> startWatching(const fs::path& folder) {
    auto first = watchWithoutFormat(0, folder / "first.nv12", folder / "first.log");
    if (waitFor([&] { return watched_.load() && fs::exists(folder / "first.nv12") &&
                             fs::file_size(folder / "first.nv12") >= 640u * 480 * 3 / 2; },
                20s)) {
      return first;
    }
    ADD_FAILURE() << "the first watcher has no frame\n" << testing::fileText(folder / "first.log");
    return nullptr;
  }

  const fs::path folder_ = testing::temporaryFile("any-format");  // the watchers' frames and logs
  std::shared_ptr<PipeWireConnection> connection_;
  std::unique_ptr<PipeWireAnyFormatSource> source_;
  std::jthread sender_;
  std::atomic<bool> watched_{false};
};

TEST_F(PipeWireAnyFormatSourceTest, ClientsThatStateNoFormatWatchAtOnceEachWithItsFrames) {
  const fs::path& folder = folder_;
  auto first = startWatching(folder);
  ASSERT_TRUE(first);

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

  // Once nobody watches, the nodes made for them go again: the first and two free ones stay.
  EXPECT_TRUE(waitFor([&] { return !watched_.load() && source_->nodeCount() == 3; }, 20s)) << source_->nodeCount();
}

// The id of a port of `node` from pw-link's listings with ids: an output port with a link, or an
// input port; 0 when there is none.
std::uint32_t portOf(const std::string& node, bool linkedOutput) {
  const std::string listing = testing::run({"pw-link", linkedOutput ? "-l" : "-i", "-I"}).output;
  std::istringstream lines(listing);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::istringstream line(all[i]);
    std::uint32_t id = 0;
    std::string name;
    if (!(line >> id >> name) || name.rfind(node + ":", 0) != 0) continue;
    if (!linkedOutput || (i + 1 < all.size() && all[i + 1].find("|->") != std::string::npos)) return id;
  }
  return 0;
}

// As the session manager may link a client (when it decides before it reads where the client is
// sent): linked to a node in use, the client fails in PipeWire, and is linked to a free node here
// instead of being told. The clients sent ahead are named in the session's metadata.
TEST_F(PipeWireAnyFormatSourceTest, AClientLinkedToANodeInUseIsLinkedToAFreeOne) {
  const fs::path& folder = folder_;
  auto first = startWatching(folder);
  ASSERT_TRUE(first);
  EXPECT_NE(testing::run({"pw-metadata"}).output.find("key:'target.object'"), std::string::npos)
      << "the first watcher was sent to a node of its own";
  std::uint32_t inUse = 0;
  ASSERT_TRUE(waitFor([&] { return (inUse = portOf(kNode, true)) != 0; }, 10s)) << testing::run({"pw-link", "-l", "-I"}).output;

  // A client the session manager leaves alone, linked by hand to the node in use.
  Process held({"gst-launch-1.0", "pipewiresrc", "stream-properties=props,node.autoconnect=false,node.name=orvella-test-held",
                "num-buffers=10", "!", "filesink", "location=" + (folder / "held.nv12").string()},
               60s, false, folder / "held.log");
  std::uint32_t input = 0;
  ASSERT_TRUE(waitFor([&] { return (input = portOf("orvella-test-held", false)) != 0; }, 20s));
  // The link made here stays when it fails, as the session manager's does (pw-link removes it).
  const auto nodeOf = [](std::uint32_t port) {
    const std::string info = testing::run({"pw-cli", "info", std::to_string(port)}).output;
    const auto at = info.find("node.id = \"");
    return at == std::string::npos ? std::string() : info.substr(at + 11, info.find('"', at + 11) - at - 11);
  };
  // While this source's nodes are the only outputs without a media type, a client without one is
  // sent ahead as soon as it appears, before its properties (its target) are known here.
  EXPECT_TRUE(waitFor([&] {
    return testing::run({"pw-metadata"}).output.find("id:" + nodeOf(input) + " key:'target.object'") != std::string::npos;
  }, 10s)) << testing::run({"pw-metadata"}).output;
  pw_proxy* link = nullptr;
  {
    PipeWireConnection::Lock lock(*connection_);
    pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, nodeOf(inUse).c_str(), PW_KEY_LINK_INPUT_NODE,
                                             nodeOf(input).c_str(), nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", inUse);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", input);
    link = static_cast<pw_proxy*>(
        pw_core_create_object(connection_->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
  }
  ASSERT_TRUE(link);
  EXPECT_TRUE(waitFor([&] { return !held.running(); }, 30s)) << "still waiting\n" << testing::fileText(folder / "held.log");
  EXPECT_EQ(held.wait(), 0) << testing::fileText(folder / "held.log") << testing::run({"pw-link", "-l", "-I"}).output;
  const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, folder / "held.nv12");
  ASSERT_EQ(pictures.count(), 10u);
  EXPECT_EQ(pictures.luma(9, 320, 240), 110);
  EXPECT_TRUE(first->running()) << testing::fileText(folder / "first.log");
  first->interrupt();
  first->wait();
  {
    PipeWireConnection::Lock lock(*connection_);
    pw_proxy_destroy(link);
  }
}

}  // namespace
}  // namespace orvella::pipewire
