// The node for clients that state no format, against a real session, read by GStreamer's
// pipewiresrc without caps: up to sixteen watch at once, also all started at the same moment, each
// getting NV12 at the size of the frames sent (PipeWire 0.3.65 failed every such watcher but the
// first, and the session manager left it waiting or destroyed its node); a seventeenth is told
// that every place is taken; a client is sent ahead to a node of its own whichever way it names
// the source, and never to a node another client watches; the nodes stay, and so does the
// process's count of open descriptors, however many watchers come and go.
#include "platform/pipewire/PipeWireAnyFormatSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/pipewire/PipeWireCameraTestSupport.h"
#include "platform/pipewire/PipeWireLinksByHand.h"
#include "platform/pipewire/PipeWireSpoiltSession.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::CameraPictures;
using testing::linkByHand;
using testing::nodeOfPort;
using testing::Process;
using testing::waitFor;
namespace fs = std::filesystem;

constexpr const char* kNode = "orvella-test-any-format";

// pipewiresrc without caps watching the node (`target`) for `count` frames (without end when 0),
// written raw to `file`; its messages go to `log`. Its own node is named `nodeName` where one is given.
std::unique_ptr<Process> watchWithoutFormat(int count, const fs::path& file, const fs::path& log,
                                            const std::string& nodeName = "", const std::string& target = kNode) {
  std::vector<std::string> argv{"gst-launch-1.0", "pipewiresrc", "target-object=" + target};
  if (!nodeName.empty()) argv.push_back("stream-properties=props,node.name=" + nodeName);
  if (count > 0) argv.push_back("num-buffers=" + std::to_string(count));
  argv.insert(argv.end(), {"!", "filesink", "location=" + file.string()});
  return std::make_unique<Process>(argv, 60s, false, log);
}

// The size of a file a watcher writes (0 while it has not made it).
std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// Frames of one grey (luma 110) at 640 x 480 into `source`, 30 a second, until `stop`.
void sendGrey(PipeWireAnyFormatSource& source, const std::stop_token& stop) {
  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 640, 480);
  const auto start = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 0; !stop.stop_requested(); ++i) {
    auto frame = pool->createPixelBuffer();
    std::memset(frame->baseAddress(0), 110, frame->bytesPerRow(0) * std::size_t(frame->planeHeight(0)));
    std::memset(frame->baseAddress(1), 128, frame->bytesPerRow(1) * std::size_t(frame->planeHeight(1)));
    source.send(frame, start + std::uint64_t(i) * 1'000'000'000 / 30);
    std::this_thread::sleep_for(33ms);
  }
}

// A node of the session, as pw-cli lists it.
struct SessionNode {
  std::uint32_t id = 0;
  std::string serial, name;
  std::string client;  // the PipeWire client (connection) it belongs to
};
std::vector<SessionNode> sessionNodes() {
  std::vector<SessionNode> nodes;
  std::istringstream lines(testing::run({"pw-cli", "ls", "Node"}).output);
  const auto quoted = [](const std::string& line) {
    const auto open = line.find('"');
    return open == std::string::npos ? std::string() : line.substr(open + 1, line.rfind('"') - open - 1);
  };
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("id "); at != std::string::npos && line.find("type PipeWire:Interface:Node") != std::string::npos) {
      nodes.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(at + 3))), "", "", ""});
    } else if (!nodes.empty() && line.find("object.serial = ") != std::string::npos) {
      nodes.back().serial = quoted(line);
    } else if (!nodes.empty() && line.find("node.name = ") != std::string::npos) {
      nodes.back().name = quoted(line);
    } else if (!nodes.empty() && line.find("client.id = ") != std::string::npos) {
      nodes.back().client = quoted(line);
    }
  }
  return nodes;
}
std::vector<SessionNode> nodesNamed(const std::string& name) {
  auto nodes = sessionNodes();
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.name != name; }), nodes.end());
  return nodes;
}
// Whether a node's name (or a port's, "<node>:<port>") is one of the source's: its own for the
// first node, numbered from ".2" on for the others.
bool oursByName(const std::string& name) {
  const std::string node = name.substr(0, name.find(':'));
  if (node == kNode) return true;
  const std::string prefix = std::string(kNode) + ".";
  return node.size() > prefix.size() && node.rfind(prefix, 0) == 0 &&
         node.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}
// The source's nodes in the session.
std::vector<SessionNode> ourNodes() {
  auto nodes = sessionNodes();
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](const auto& n) { return !oursByName(n.name); }), nodes.end());
  return nodes;
}

// The serial of the node of this source that the session's "default" metadata names as a node's
// target.object ("" when none). An earlier client's target may outlive it a while, and its id be
// used again: serials never are.
std::string targetOf(std::uint32_t node) {
  std::istringstream lines(testing::run({"pw-metadata"}).output);
  const std::string key = "id:" + std::to_string(node) + " key:'target.object' value:'";
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find(key); at != std::string::npos) {
      const auto value = at + key.size();
      const std::string serial = line.substr(value, line.find('\'', value) - value);
      const auto ours = ourNodes();
      const bool named = std::any_of(ours.begin(), ours.end(), [&](const auto& n) { return n.serial == serial; });
      return named ? serial : std::string();
    }
  }
  return "";
}

// pipewiresrc without caps that the session manager leaves alone (it is linked by hand, or not at
// all), named `name`, with further stream properties ("key=value"), for `count` frames.
std::unique_ptr<Process> heldWatcher(const std::string& name, const std::string& properties, int count, const fs::path& file,
                                     const fs::path& log) {
  return std::make_unique<Process>(
      std::vector<std::string>{"gst-launch-1.0", "pipewiresrc",
                               "stream-properties=props,node.autoconnect=false,node.name=" + name + properties,
                               "num-buffers=" + std::to_string(count), "!", "filesink", "location=" + file.string()},
      60s, false, log);
}

class PipeWireAnyFormatSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    fs::create_directories(folder_);
    std::string error;
    connection_ = PipeWireConnection::connect("Orvella test", &error);
    ASSERT_TRUE(connection_) << error;
    placement_ = PipeWireConnection::connect("Orvella test placement", &error);
    ASSERT_TRUE(placement_) << error;
    source_ = PipeWireAnyFormatSource::make(connection_, {kNode, "Orvella Test Any Format", 640, 480, "Stream/Output/Unknown"},
                                            rt::DispatchQueue("test.any-format"), [this](bool w) { watched_ = w; }, &error,
                                            placement_);
    ASSERT_TRUE(source_) << error;
    // As the camera extension's source is long before any application comes.
    ASSERT_TRUE(waitFor([&] { return source_->ready(); }, 10s));
    sender_ = std::jthread([this](std::stop_token stop) { sendGrey(*source_, stop); });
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

  // Sixteen watchers of ten frames started at the same moment, each expected to get them.
  void watchSixteenAtOnce(const std::string& prefix) {
    constexpr int kFrames = 10;
    const auto name = [&](std::size_t i) { return prefix + "watcher" + std::to_string(i); };
    std::vector<std::unique_ptr<Process>> watchers;
    for (std::size_t i = 0; i < PipeWireAnyFormatSource::kMaxNodes; ++i) {
      watchers.push_back(watchWithoutFormat(kFrames, folder_ / (name(i) + ".nv12"), folder_ / (name(i) + ".log")));
    }
    for (std::size_t i = 0; i < watchers.size(); ++i) {
      SCOPED_TRACE(name(i));
      EXPECT_TRUE(waitFor([&] { return !watchers[i]->running(); }, 45s)) << "still waiting\n"
                                                                         << testing::fileText(folder_ / (name(i) + ".log"));
      EXPECT_EQ(watchers[i]->wait(), 0) << testing::fileText(folder_ / (name(i) + ".log"));
      const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, folder_ / (name(i) + ".nv12"));
      ASSERT_EQ(pictures.count(), std::size_t(kFrames)) << "NV12 frames of 640 x 480";
      EXPECT_EQ(pictures.luma(kFrames - 1, 320, 240), 110);
      EXPECT_EQ(pictures.chroma(kFrames - 1, 0, 320, 240), 128);
    }
  }

  const fs::path folder_ = testing::temporaryFile("any-format");  // the watchers' frames and logs
  std::shared_ptr<PipeWireConnection> connection_;
  std::shared_ptr<PipeWireConnection> placement_;  // where the source follows clients (held to hold it up)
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
  }

  // The first watched all along.
  const auto before = fs::file_size(folder / "first.nv12");
  EXPECT_TRUE(waitFor([&] { return fs::file_size(folder / "first.nv12") >= before + 10u * 640 * 480 * 3 / 2; }, 10s))
      << "the first watcher goes on getting frames";
  EXPECT_TRUE(first->running()) << testing::fileText(folder / "first.log");
  first->interrupt();
  first->wait();
  EXPECT_EQ(testing::fileText(folder / "first.log").find("ERROR"), std::string::npos) << testing::fileText(folder / "first.log");

  // Once nobody watches, the nodes stay for the next watchers.
  EXPECT_TRUE(waitFor([&] { return !watched_.load(); }, 20s));
  EXPECT_EQ(source_->nodeCount(), PipeWireAnyFormatSource::kMaxNodes);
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
    if (!(line >> id >> name) || (node == kNode ? !oursByName(name) : name.rfind(node + ":", 0) != 0)) continue;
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
  // While this source's nodes are the only outputs without a media type, a client without one is
  // sent ahead as soon as it appears, before its properties (its target) are known here.
  EXPECT_TRUE(waitFor([&] {
    return testing::run({"pw-metadata"}).output.find("id:" + nodeOfPort(input) + " key:'target.object'") != std::string::npos;
  }, 10s)) << testing::run({"pw-metadata"}).output;
  pw_proxy* link = linkByHand(*connection_, inUse, input);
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

// The nodes of this source's name that feed a client's input port (by the client's node name).
std::vector<std::uint32_t> nodesFeeding(const std::string& client) {
  std::istringstream lines(testing::run({"pw-link", "-l", "-I"}).output);
  std::vector<std::uint32_t> feeding;
  bool ofClient = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::uint32_t id = 0;
    std::string first, second;
    if (!(fields >> id >> first)) continue;
    if (first != "|<-" && first != "|->") {
      ofClient = first.rfind(client + ":", 0) == 0;
      continue;
    }
    std::uint32_t port = 0;
    if (ofClient && first == "|<-" && fields >> port >> second && oursByName(second)) {
      const std::string node = nodeOfPort(port);
      if (!node.empty()) feeding.push_back(static_cast<std::uint32_t>(std::stoul(node)));
    }
  }
  return feeding;
}

// A client the session manager handles before this source sends it ahead (this source held up, as
// a loaded machine now and then holds it) is linked by name to the first node of that name the
// session manager finds, in use or not; a link to a node in use fails, and the session manager then
// destroys the client. So that node is given to a client sent ahead only when no other is free:
// after one such client, a client sent ahead goes elsewhere, and the next such client finds it
// free (it was given to the client sent ahead, and the second such client was destroyed: 1 in 10
// runs of these tests at load).
TEST_F(PipeWireAnyFormatSourceTest, TheNodeTheSessionManagerTakesByNameIsKeptFree) {
  const auto framesOf = [&](const std::string& name) { return sizeOf(folder_ / (name + ".nv12")) / (640 * 480 * 3 / 2); };
  const auto watch = [&](const std::string& name) {
    return watchWithoutFormat(0, folder_ / (name + ".nv12"), folder_ / (name + ".log"), name);
  };
  // Started while this source hears nothing: linked by the session manager alone.
  const auto watchLinkedByName = [&](const std::string& name, std::unique_ptr<Process>& watcher) {
    std::uint32_t door = 0;
    PipeWireConnection::Lock holdingUp(*placement_);
    watcher = watch(name);
    EXPECT_TRUE(waitFor([&] {
      const auto feeding = nodesFeeding(name);
      return feeding.size() == 1 && (door = feeding.front()) != 0 && framesOf(name) >= 1;
    }, 20s)) << testing::fileText(folder_ / (name + ".log")) << testing::run({"pw-link", "-l", "-I"}).output;
    return door;
  };

  std::unique_ptr<Process> first, sent, second;
  const std::uint32_t door = watchLinkedByName("orvella-test-by-name-1", first);
  ASSERT_NE(door, 0u);
  const auto named = nodesNamed(kNode);
  ASSERT_EQ(named.size(), 1u) << "one node bears the source's name";
  EXPECT_EQ(door, named.front().id);
  // Heard of here; then it leaves.
  EXPECT_TRUE(waitFor([&] {
    const auto nodes = nodesNamed("orvella-test-by-name-1");
    return !nodes.empty() && !targetOf(nodes.front().id).empty();
  }, 10s));
  first->interrupt();
  first->wait();
  ASSERT_TRUE(waitFor([&] { return nodesNamed("orvella-test-by-name-1").empty(); }, 10s));

  sent = watch("orvella-test-sent");
  std::vector<std::uint32_t> feeding;
  ASSERT_TRUE(waitFor([&] { return (feeding = nodesFeeding("orvella-test-sent")).size() == 1 && framesOf("orvella-test-sent") >= 1; },
                      20s))
      << testing::fileText(folder_ / "orvella-test-sent.log");
  EXPECT_NE(feeding.front(), door) << "sent to the node the session manager takes by name";

  EXPECT_EQ(watchLinkedByName("orvella-test-by-name-2", second), door) << "the session manager takes one node by name";
  for (const auto& watching : {std::pair{"orvella-test-sent", &sent}, std::pair{"orvella-test-by-name-2", &second}}) {
    const std::string name = watching.first;
    auto& watcher = *watching.second;
    SCOPED_TRACE(name);
    const auto before = framesOf(name);
    EXPECT_TRUE(waitFor([&] { return framesOf(name) >= before + 10; }, 10s)) << "goes on getting frames";
    EXPECT_TRUE(watcher->running()) << testing::fileText(folder_ / (name + ".log"));
    watcher->interrupt();
    watcher->wait();
  }
}

// The node of the source's own name, kept for clients the session manager links by name, is given
// to a client sent ahead once every other node is taken: sixteen clients left to this source (they
// ask to be linked by hand only, so the session manager leaves them alone) are sent to all sixteen.
TEST_F(PipeWireAnyFormatSourceTest, TheLastFreeNodeIsGivenOutEvenTheOneOfTheSourcesName) {
  std::vector<std::unique_ptr<Process>> clients;
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < PipeWireAnyFormatSource::kMaxNodes; ++i) {
    const std::string name = "orvella-test-place-" + std::to_string(i);
    clients.push_back(heldWatcher(name, "", 1, folder_ / (name + ".nv12"), folder_ / (name + ".log")));
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::string name = "orvella-test-place-" + std::to_string(i);
    std::vector<SessionNode> found;
    ASSERT_TRUE(waitFor([&] { return !(found = nodesNamed(name)).empty(); }, 20s)) << testing::fileText(folder_ / (name + ".log"));
    ids.push_back(found.front().id);
  }
  std::set<std::string> targets;
  EXPECT_TRUE(waitFor([&] {
    targets.clear();
    for (const auto id : ids) {
      if (const auto target = targetOf(id); !target.empty()) targets.insert(target);
    }
    return targets.size() == ids.size();
  }, 10s)) << testing::run({"pw-metadata"}).output;
  std::set<std::string> serials;
  for (const auto& node : ourNodes()) serials.insert(node.serial);
  EXPECT_EQ(targets, serials) << "each client sent to a node of its own, every node given out";
}

// Every node of a source made afresh gets its place in the session's graph, each on a connection
// of its own: made at once on one, the server's shared memory for them came in one burst,
// PipeWire 0.3.65 now and then lost its first descriptors, and every node's io was refused
// ("invalid mem id 2, expected 0"): each then stayed suspended when linked, its watcher without a
// frame (a run of these tests in one of three). Sharing a connection, sixteen watchers linked at
// once at load mixed up its descriptors the same way (2 of 22 rounds at load 10).
TEST_F(PipeWireAnyFormatSourceTest, EveryNodeOfASourceMadeAfreshGetsItsPlaceInTheGraph) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string error;
    auto connection = PipeWireConnection::connect("Orvella test again", &error);
    ASSERT_TRUE(connection) << error;
    auto placement = PipeWireConnection::connect("Orvella test again placement", &error);
    ASSERT_TRUE(placement) << error;
    auto source = PipeWireAnyFormatSource::make(connection, {"orvella-test-any-format-again", "Orvella Test Again", 640, 480,
                                                             "Stream/Output/Unknown"},
                                                rt::DispatchQueue("test.any-format.again"), nullptr, &error, placement);
    ASSERT_TRUE(source) << error;
    EXPECT_TRUE(waitFor([&] { return source->ready(); }, 10s));
    if (round == 0) {
      // The first bears the source's name, the others are numbered from ".2" on.
      std::set<std::string> names, clients;
      for (const auto& node : sessionNodes()) {
        if (node.name.rfind("orvella-test-any-format-again", 0) != 0) continue;
        names.insert(node.name);
        clients.insert(node.client);
      }
      std::set<std::string> expected{"orvella-test-any-format-again"};
      for (std::size_t i = 2; i <= PipeWireAnyFormatSource::kMaxNodes; ++i) {
        expected.insert("orvella-test-any-format-again." + std::to_string(i));
      }
      EXPECT_EQ(names, expected);
      EXPECT_EQ(clients.size(), PipeWireAnyFormatSource::kMaxNodes) << "PipeWire clients of the nodes";
    }
  }
}

// A client that names the source before it is there waits for it, and gets its frames once it
// comes: while the new nodes are still unknown to the session manager none is given out, and none
// is watched, so the client is not told that every place is taken.
TEST_F(PipeWireAnyFormatSourceTest, AClientThatCameBeforeTheSourceGetsItsFramesOnceItComes) {
  // A few rounds: the moment the new nodes are all there but unknown to the session manager is
  // short, and a client told too early is told then.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "orvella-test-any-format-later-" + std::to_string(round);
    const std::string watcher = "orvella-test-early-" + std::to_string(round);
    constexpr int kFrames = 5;
    const fs::path file = folder_ / (watcher + ".nv12"), log = folder_ / (watcher + ".log");
    auto early = watchWithoutFormat(kFrames, file, log, watcher, name);
    ASSERT_TRUE(waitFor([&] { return !nodesNamed(watcher).empty(); }, 20s)) << testing::fileText(log);

    std::string error;
    auto connection = PipeWireConnection::connect("Orvella test later", &error);
    ASSERT_TRUE(connection) << error;
    auto placement = PipeWireConnection::connect("Orvella test later placement", &error);
    ASSERT_TRUE(placement) << error;
    auto source = PipeWireAnyFormatSource::make(connection, {name, "Orvella Test Later", 640, 480, "Stream/Output/Unknown"},
                                                rt::DispatchQueue("test.any-format.later"), nullptr, &error, placement);
    ASSERT_TRUE(source) << error;
    std::jthread sender([&](std::stop_token stop) { sendGrey(*source, stop); });
    EXPECT_TRUE(waitFor([&] { return !early->running(); }, 30s)) << "still waiting\n" << testing::fileText(log);
    EXPECT_EQ(early->wait(), 0) << testing::fileText(log);
    EXPECT_EQ(testing::fileText(log).find("every place is taken"), std::string::npos) << testing::fileText(log);
    const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, file);
    ASSERT_EQ(pictures.count(), std::size_t(kFrames)) << "NV12 frames of 640 x 480";
    EXPECT_EQ(pictures.luma(kFrames - 1, 320, 240), 110);
  }
}

// Sixteen clients that state no format, started at the same moment, twice, the second time as
// soon as the first have their frames: the session manager links those it handles before they are
// sent ahead by name to one node, where PipeWire fails all but one link, and the nodes the first
// sixteen leave keep their format a moment. Each gets its frames, and none is told anything (the
// old pool kept one node back, gave out nodes before the session manager knew them, and told
// clients it then linked anyway: one or more of sixteen failed in 7 of 8 runs at load).
TEST_F(PipeWireAnyFormatSourceTest, SixteenClientsStartedAtOnceEachGetTheirFrames) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    watchSixteenAtOnce("r" + std::to_string(round));
  }
}

// With sixteen watching, a seventeenth is told that every place is taken, at once (it waited with
// no word, or was told of a format it never asked for), and those watching go on.
TEST_F(PipeWireAnyFormatSourceTest, TheSeventeenthIsToldThatEveryPlaceIsTaken) {
  const auto name = [](std::size_t i) { return "holder" + std::to_string(i); };
  std::vector<std::unique_ptr<Process>> holders;
  for (std::size_t i = 0; i < PipeWireAnyFormatSource::kMaxNodes; ++i) {
    holders.push_back(watchWithoutFormat(0, folder_ / (name(i) + ".nv12"), folder_ / (name(i) + ".log")));
  }
  const auto frames = [&](std::size_t i) { return sizeOf(folder_ / (name(i) + ".nv12")) / (640u * 480 * 3 / 2); };
  for (std::size_t i = 0; i < holders.size(); ++i) {
    ASSERT_TRUE(waitFor([&] { return frames(i) >= 1; }, 30s)) << name(i) << "\n" << testing::fileText(folder_ / (name(i) + ".log"));
  }

  auto seventeenth = watchWithoutFormat(10, folder_ / "seventeenth.nv12", folder_ / "seventeenth.log");
  const auto told = [&] { return testing::fileText(folder_ / "seventeenth.log"); };
  // pipewiresrc 0.3.65 prints the error at once, then waits for its own 30-second timeout.
  EXPECT_TRUE(waitFor([&] { return told().find("every place is taken") != std::string::npos; }, 10s)) << told();
  EXPECT_EQ(told().find("is being watched in"), std::string::npos) << told();
  EXPECT_EQ(sizeOf(folder_ / "seventeenth.nv12"), 0u);

  std::vector<std::size_t> before;
  for (std::size_t i = 0; i < holders.size(); ++i) before.push_back(frames(i));
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_TRUE(waitFor([&] { return frames(i) >= before[i] + 3; }, 10s)) << name(i) << " goes on getting frames";
    EXPECT_TRUE(holders[i]->running()) << testing::fileText(folder_ / (name(i) + ".log"));
  }
  for (auto& holder : holders) holder->interrupt();
  seventeenth->interrupt();
}

// Whichever way a client names this source (its name in target.object or the older node.target,
// a node of it by serial in target.object or by id in node.target), it is sent ahead to a node of
// its own; a client naming something else is left alone, also one whose number is the id of a
// node of ours in target.object (which names serials) or a serial of ours in node.target (which
// names ids). Another output without a media type in the session means a client is sent only
// once its properties say where it goes. The clients are left alone by the session manager, so
// the metadata shows what this source did.
TEST_F(PipeWireAnyFormatSourceTest, AClientNamingThisSourceAnyWayIsSentToANodeOfItsOwn) {
  std::string error;
  auto other = PipeWireVideoSource::make(connection_, {"orvella-test-other-output", "Orvella Test Other Output", 320, 240,
                                                       "Stream/Output/Unknown"},
                                         rt::DispatchQueue("test.other-output"), [](bool) {}, &error);
  ASSERT_TRUE(other) << error;
  std::vector<SessionNode> ours;
  ASSERT_TRUE(waitFor([&] {
    ours = ourNodes();
    return ours.size() >= 2 && nodesNamed("orvella-test-other-output").size() == 1;
  }, 10s));
  const auto isSerial = [&](const std::string& v) { return std::any_of(ours.begin(), ours.end(), [&](const auto& n) { return n.serial == v; }); };
  const auto isID = [&](const std::string& v) { return std::any_of(ours.begin(), ours.end(), [&](const auto& n) { return std::to_string(n.id) == v; }); };
  std::string idNoSerial, serialNoID;
  for (const auto& node : ours) {
    if (idNoSerial.empty() && !isSerial(std::to_string(node.id))) idNoSerial = std::to_string(node.id);
    if (serialNoID.empty() && !isID(node.serial)) serialNoID = node.serial;
  }
  ASSERT_FALSE(idNoSerial.empty() || serialNoID.empty()) << "the ids and serials of the source's nodes are the same numbers";
  struct Case {
    std::string name, property;
    bool sent;
  } cases[] = {
      {"name-in-target-object", std::string(",target.object=") + kNode, true},
      {"serial-in-target-object", ",target.object=" + ours.front().serial, true},
      {"node-name-in-target-object", std::string(",target.object=") + kNode + ".5", true},
      {"name-in-node-target", std::string(",node.target=") + kNode, true},
      {"id-in-node-target", ",node.target=" + std::to_string(ours.back().id), true},
      {"id-in-target-object", ",target.object=" + idNoSerial, false},
      {"serial-in-node-target", ",node.target=" + serialNoID, false},
      {"other-name-in-target-object", ",target.object=orvella-test-other-output", false},
      {"no-target", "", false},
  };
  // Those not sent come first: once the last sent one is in the metadata, this source has read
  // every one of them.
  std::sort(std::begin(cases), std::end(cases), [](const Case& a, const Case& b) { return a.sent < b.sent; });
  std::vector<std::unique_ptr<Process>> clients;
  std::vector<std::uint32_t> ids;
  for (const Case& c : cases) {
    const std::string node = "orvella-test-" + c.name;
    clients.push_back(heldWatcher(node, c.property, 1, folder_ / (c.name + ".nv12"), folder_ / (c.name + ".log")));
    std::vector<SessionNode> found;
    ASSERT_TRUE(waitFor([&] { return !(found = nodesNamed(node)).empty(); }, 20s)) << c.name;
    ids.push_back(found[0].id);
  }
  ASSERT_TRUE(waitFor([&] { return !targetOf(ids.back()).empty(); }, 10s)) << testing::run({"pw-metadata"}).output;
  const auto nodes = ourNodes();
  std::set<std::string> targets;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string target = targetOf(ids[i]);
    if (!cases[i].sent) {
      EXPECT_EQ(target, "");
      continue;
    }
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.serial == target; })) << target;
    EXPECT_TRUE(targets.insert(target).second) << "a node of its own: " << target;
  }
}

// A client sent to a node that another client then watches (linked there by hand, as the session
// manager links a client by name) is sent to another node at once, before the session manager
// takes it to the node in use; and once a link to it fails, it is linked to a free node, never to
// the one the other watches. The other states no format either, or is a video application this
// source does not place (it says its media type) that watches all the same.
TEST_F(PipeWireAnyFormatSourceTest, AClientIsNeverSentToANodeAnotherClientWatches) {
  for (const std::string otherProperties : {"", ",media.type=Video"}) {
    SCOPED_TRACE(otherProperties.empty() ? "the other states no format" : "the other is a video application");
    const std::string round = otherProperties.empty() ? "formatless" : "video";
    const fs::path folder = folder_ / round;
    fs::create_directories(folder);
    auto first = startWatching(folder);
    ASSERT_TRUE(first);
    std::uint32_t inUse = 0;
    ASSERT_TRUE(waitFor([&] { return (inUse = portOf(kNode, true)) != 0; }, 10s));

    auto sent = heldWatcher("orvella-test-sent-" + round, "", 10, folder / "sent.nv12", folder / "sent.log");
    std::uint32_t sentPort = 0;
    ASSERT_TRUE(waitFor([&] { return (sentPort = portOf("orvella-test-sent-" + round, false)) != 0; }, 20s));
    const auto sentNode = static_cast<std::uint32_t>(std::stoul(nodeOfPort(sentPort)));
    std::string place;
    ASSERT_TRUE(waitFor([&] { return !(place = targetOf(sentNode)).empty(); }, 10s))
        << testing::run({"pw-metadata"}).output;
    std::uint32_t placeID = 0;
    for (const auto& node : ourNodes()) {
      if (node.serial == place) placeID = node.id;
    }
    ASSERT_NE(placeID, 0u) << place;

    // Another client takes that node.
    auto other = heldWatcher("orvella-test-other-" + round, otherProperties, 10, folder / "other.nv12", folder / "other.log");
    std::uint32_t otherPort = 0;
    ASSERT_TRUE(waitFor([&] { return (otherPort = portOf("orvella-test-other-" + round, false)) != 0; }, 20s));
    const std::uint32_t placePort = testing::portOfNode(placeID, "out");
    ASSERT_NE(placePort, 0u);
    pw_proxy* otherLink = linkByHand(*connection_, placePort, otherPort);
    ASSERT_TRUE(otherLink);
    EXPECT_TRUE(waitFor([&] { const auto t = targetOf(sentNode); return !t.empty() && t != place; }, 10s))
        << "still sent to the node the other watches: " << targetOf(sentNode);

    // The sent client's own link fails (to the first watcher's node): it is linked to a free node.
    pw_proxy* failing = linkByHand(*connection_, inUse, sentPort);
    ASSERT_TRUE(failing);
    for (const auto& watcher : {std::pair{sent.get(), "sent"}, std::pair{other.get(), "other"}}) {
      Process* client = watcher.first;
      const std::string file = watcher.second;
      SCOPED_TRACE(file);
      const fs::path log = folder / (file + ".log");
      EXPECT_TRUE(waitFor([&] { return !client->running(); }, 30s)) << "still waiting\n" << testing::fileText(log);
      EXPECT_EQ(client->wait(), 0) << testing::fileText(log);
      const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, folder / (file + ".nv12"));
      ASSERT_EQ(pictures.count(), 10u);
      EXPECT_EQ(pictures.luma(9, 320, 240), 110);
    }
    EXPECT_TRUE(first->running());
    first->interrupt();
    first->wait();
    {
      PipeWireConnection::Lock lock(*connection_);
      pw_proxy_destroy(failing);
      pw_proxy_destroy(otherLink);
    }
    // The next round starts with no node of this source watched.
    EXPECT_TRUE(waitFor([&] { return portOf(kNode, true) == 0; }, 10s)) << testing::run({"pw-link", "-l", "-I"}).output;
  }
}

// Descriptors open in this process (the source's included).
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The count of open descriptors once it has not changed for a second (a node lets its watchers'
// buffers go a moment after they leave); 0 when it never settles within 20 seconds.
std::size_t settledDescriptors() {
  std::size_t last = openDescriptors();
  auto since = std::chrono::steady_clock::now();
  const auto deadline = since + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = openDescriptors();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= 1s) {
      return now;
    }
  }
  return 0;
}

// Where clients are sent follows what they watch, as the metadata shows (the clients are held: only
// links made here or by hand reach them). The first, sent to a node and linked there by hand, stays
// sent there while a second client's link to that node appears and fails; the second is linked to
// its own place. A client that comes as the first leaves is not sent to the node still holding the
// first's format, and one that then watches another node than the one it was sent to is sent there.
TEST_F(PipeWireAnyFormatSourceTest, WhereAClientIsSentFollowsWhatItWatches) {
  const auto serialOf = [](std::uint32_t node) {
    for (const auto& n : ourNodes()) {
      if (n.id == node) return n.serial;
    }
    return std::string();
  };
  const auto idOf = [](const std::string& serial) {
    for (const auto& n : ourNodes()) {
      if (n.serial == serial) return n.id;
    }
    return 0u;
  };
  struct Held {
    std::unique_ptr<Process> process;
    std::uint32_t node = 0, port = 0;
    std::string place;  // the serial of the node it is sent to
  };
  const auto hold = [&](const std::string& name) {
    Held held;
    held.process = heldWatcher(name, "", 100000, folder_ / (name + ".nv12"), folder_ / (name + ".log"));
    EXPECT_TRUE(waitFor([&] { return (held.port = portOf(name, false)) != 0; }, 20s)) << name;
    if (held.port) held.node = static_cast<std::uint32_t>(std::stoul(nodeOfPort(held.port)));
    EXPECT_TRUE(waitFor([&] { return !(held.place = targetOf(held.node)).empty(); }, 10s)) << name << " sent nowhere";
    return held;
  };
  const auto framesOf = [&](const std::string& name) { return sizeOf(folder_ / (name + ".nv12")) / (640 * 480 * 3 / 2); };

  Held first = hold("orvella-test-first");
  ASSERT_FALSE(first.place.empty());
  const std::uint32_t left = idOf(first.place);
  pw_proxy* firstLink = linkByHand(*connection_, testing::portOfNode(left, "out"), first.port);
  ASSERT_TRUE(firstLink);
  ASSERT_TRUE(waitFor([&] { return framesOf("orvella-test-first") >= 2; }, 10s));

  Held second = hold("orvella-test-second");
  ASSERT_FALSE(second.place.empty());
  ASSERT_NE(second.place, first.place);
  pw_proxy* failing = linkByHand(*connection_, testing::portOfNode(left, "out"), second.port);
  ASSERT_TRUE(failing);
  // Meanwhile the first's target stays.
  std::set<std::string> firstPlaces;
  EXPECT_TRUE(waitFor([&] {
    firstPlaces.insert(targetOf(first.node));
    return framesOf("orvella-test-second") >= 2;
  }, 10s)) << "the second watches nothing";
  EXPECT_EQ(firstPlaces, std::set<std::string>{first.place});

  // The first leaves; a third comes at once.
  first.process->interrupt();
  first.process->wait();
  {
    PipeWireConnection::Lock lock(*connection_);
    pw_proxy_destroy(firstLink);
  }
  Held third = hold("orvella-test-third");
  EXPECT_NE(third.place, first.place) << "sent to the node still holding the first's format";
  // It watches a node it was not sent to: it is sent there.
  std::uint32_t other = 0;
  for (const auto& n : ourNodes()) {
    if (n.id != left && n.serial != second.place && n.serial != third.place) other = n.id;
  }
  ASSERT_NE(other, 0u);
  pw_proxy* thirdLink = linkByHand(*connection_, testing::portOfNode(other, "out"), third.port);
  ASSERT_TRUE(thirdLink);
  EXPECT_TRUE(waitFor([&] { return framesOf("orvella-test-third") >= 2; }, 10s));
  EXPECT_TRUE(waitFor([&] { return targetOf(third.node) == serialOf(other); }, 10s)) << targetOf(third.node);

  PipeWireConnection::Lock lock(*connection_);
  pw_proxy_destroy(failing);
  pw_proxy_destroy(thirdLink);
}

// In a session of the test's own, whose session manager is held (SIGSTOP) once the source is in
// it: a client that states no format, sent to a node through the metadata, is linked by nobody.
class PipeWireAnyFormatSourceLeftAloneTest : public PipeWireAnyFormatSourceTest {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    session_.emplace("any-format-session");
    ASSERT_TRUE(session_->started()) << session_->error();
    PipeWireAnyFormatSourceTest::SetUp();
  }
  void TearDown() override {
    PipeWireAnyFormatSourceTest::TearDown();
    source_.reset();  // while its session is there
    placement_.reset();
    connection_.reset();
  }
  std::optional<testing::OwnSession> session_;
};

// A client the session manager leaves alone, though it asks to be linked, is linked here to the
// node it was sent to, and gets its frames (it waited for ever: pipewiresrc gave up after 30 s).
TEST_F(PipeWireAnyFormatSourceLeftAloneTest, AClientNothingLinksIsLinkedHere) {
  testing::HeldSessionManager held(session_->wireplumber());
  auto watcher = watchWithoutFormat(10, folder_ / "alone.nv12", folder_ / "alone.log");
  EXPECT_TRUE(waitFor([&] { return !watcher->running(); }, 20s)) << "still waiting\n" << testing::fileText(folder_ / "alone.log");
  EXPECT_EQ(watcher->wait(), 0) << testing::fileText(folder_ / "alone.log");
  const CameraPictures pictures(YCbCrPictureFormat::nv12, 640, 480, folder_ / "alone.nv12");
  ASSERT_EQ(pictures.count(), 10u);
  EXPECT_EQ(pictures.luma(9, 320, 240), 110);
}

// A client that asks to be linked by hand only (node.autoconnect=false) is never linked here,
// however long nothing links it: it waits for its user's link.
TEST_F(PipeWireAnyFormatSourceTest, AClientThatAsksToBeLinkedByHandIsNeverLinkedHere) {
  auto watcher = heldWatcher("orvella-test-by-hand", "", 10, folder_ / "by-hand.nv12", folder_ / "by-hand.log");
  ASSERT_TRUE(waitFor([&] { return !nodesNamed("orvella-test-by-hand").empty(); }, 20s))
      << testing::fileText(folder_ / "by-hand.log");
  // Well past the time after which a client nothing links is linked here.
  EXPECT_FALSE(waitFor([&] { return !nodesFeeding("orvella-test-by-hand").empty(); }, 5s))
      << testing::run({"pw-link", "-l", "-I"}).output;
  EXPECT_EQ(sizeOf(folder_ / "by-hand.nv12"), 0u);
  EXPECT_TRUE(watcher->running());
}

// Watchers that come and go, all at once and killed, leave the process's count of open
// descriptors where the first round left it, and every node in place: PipeWire 0.3.65 left
// descriptors of nodes destroyed as their watchers left open (the extension's went from 38 to 59
// over 150 watchers), and now and then closed those of another node.
TEST_F(PipeWireAnyFormatSourceTest, WatchersThatComeAndGoLeaveTheDescriptorsAsTheyWere) {
  std::size_t afterFirst = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto name = [&](int i) { return "r" + std::to_string(round) + "w" + std::to_string(i); };
    std::vector<std::unique_ptr<Process>> watchers;
    for (int i = 0; i < 6; ++i) watchers.push_back(watchWithoutFormat(0, folder_ / (name(i) + ".nv12"), folder_ / (name(i) + ".log")));
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(waitFor([&] { return sizeOf(folder_ / (name(i) + ".nv12")) >= 640u * 480 * 3 / 2; }, 30s))
          << testing::fileText(folder_ / (name(i) + ".log"));
    }
    for (auto& watcher : watchers) watcher->signalProgram(SIGKILL);
    for (auto& watcher : watchers) watcher->wait();
    ASSERT_TRUE(waitFor([&] { return !watched_.load(); }, 20s));
    EXPECT_EQ(source_->nodeCount(), PipeWireAnyFormatSource::kMaxNodes);
    if (round == 0) {
      afterFirst = settledDescriptors();
      ASSERT_NE(afterFirst, 0u);
      continue;
    }
    EXPECT_TRUE(waitFor([&] { return openDescriptors() == afterFirst; }, 10s)) << openDescriptors() << " vs " << afterFirst;
  }
}

}  // namespace
}  // namespace orvella::pipewire
