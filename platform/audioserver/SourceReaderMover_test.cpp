// Where the readers of "Orvella Mic" end up, with real PipeWire clients in a private session: a
// microphone of the user's own (the session's default source) stands beside the audio host
// (orvella-audio-host with the built driver), which is started, killed and started again while
// recorders run. WirePlumber alone leaves a recorder that asked for "Orvella Mic" before it
// existed, and the recorders of a host that went away, on the microphone for good; the host moves
// them to "Orvella Mic" when it appears, and leaves the others where they are.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::audioserver {
namespace {

using namespace std::chrono_literals;
using pipewire::testing::Process;
using pipewire::testing::run;
using pipewire::testing::waitFor;
namespace fs = std::filesystem;

const std::string kOrvellaMic = "OrvellaMicDevice_UID";
const std::string kRawMic = "orvella-test-raw-mic";
// How soon a recorder must be on "Orvella Mic" once it appears, on a busy machine.
constexpr auto kLandingBound = 3s;

struct NodeRef {
  std::string id, serial;
};

// The node named `name` (node.name), from pw-cli's listing; empty when there is none.
NodeRef node(const std::string& name) {
  const std::string listing = run({"pw-cli", "ls", "Node"}).output;
  for (std::size_t at = listing.find("\tid "); at != std::string::npos;) {
    const std::size_t next = listing.find("\tid ", at + 1);
    const std::string entry = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    if (entry.find("node.name = \"" + name + "\"\n") == std::string::npos) continue;
    const std::size_t serial = entry.find("object.serial = \"");
    if (serial == std::string::npos) continue;
    const std::size_t from = serial + 17;
    return {entry.substr(4, entry.find(',') - 4), entry.substr(from, entry.find('"', from) - from)};
  }
  return {};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool recordsFrom(const std::string& reader, const std::string& source) {
  return pipewire::testing::nodesLinkedInto(reader) == std::vector<std::string>{source};
}

// Moves a stream as a volume control does: the session manager's target for it.
void moveByHand(const std::string& reader, const std::string& source) {
  const NodeRef stream = node(reader), target = node(source);
  ASSERT_FALSE(stream.id.empty() || target.serial.empty()) << reader << " -> " << source;
  const auto r = run({"pw-metadata", stream.id, "target.object", target.serial, "Spa:Id"});
  ASSERT_EQ(r.status, 0) << r.output;
}

// One recorder: a PipeWire client or a PulseAudio client, named so that its links can be found,
// and of a media role of its own (its name), so that what WirePlumber remembers for it (a stream
// moved onto "Orvella Mic", by hand or by the host, is remembered for its application as a user's
// move is) touches no other recorder.
struct Reader {
  const char* node;
  const char* kind;  // "pw-record" or "parec"
  bool asksForOrvellaMic;
};

class SourceReaderMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    std::string pattern = (fs::temp_directory_path() / "orvella-readers-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    root_ = pattern;
    fs::create_directories(root_ / "plugins");
    fs::copy(fs::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path(), root_ / "plugins" / "OrvellaMic.driver",
             fs::copy_options::recursive);
    // The user's microphone, which the session manager prefers to "Orvella Mic" as the default.
    rawMic_ = std::make_unique<Process>(
        std::vector<std::string>{"pw-loopback", "--capture-props",
                                 "media.class=Audio/Sink node.name=orvella-test-raw-mic-input audio.position=[FL FR]",
                                 "--playback-props",
                                 "media.class=Audio/Source node.name=" + kRawMic +
                                     " node.description=\"Raw Mic\" priority.session=5000 audio.position=[FL FR]"},
        120s, false, root_ / "raw-mic.log");
    ASSERT_TRUE(waitFor([] { return !node(kRawMic).id.empty(); })) << "the microphone is there";
  }
  void TearDown() override {
    if (host_) stopHost(SIGTERM);
    readers_.clear();
    rawMic_.reset();
    if (HasFailure() && !root_.empty()) std::printf("%s", pipewire::testing::fileText(root_ / "host.log").c_str());
    if (!root_.empty()) fs::remove_all(root_);
  }

  void startHost() {
    host_ = std::make_unique<Process>(
        std::vector<std::string>{ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", (root_ / "plugins").string(),
                                 "--state-folder", (root_ / "state").string()},
        120s, false, root_ / "host.log");
    ASSERT_TRUE(host_->started());
  }
  // Ends the host: killed (SIGKILL, to the host itself) or asked to end (SIGTERM).
  void stopHost(int signal) {
    if (signal == SIGKILL) {
      host_->signalProgram(SIGKILL);
    } else {
      host_->signal(signal);
    }
    host_->wait();
    host_.reset();
    EXPECT_TRUE(waitFor([] { return node(kOrvellaMic).id.empty(); })) << "its nodes go with it";
  }

  void startReader(const Reader& r) {
    const std::string role = r.node;
    std::vector<std::string> argv;
    if (std::string(r.kind) == "parec") {
      argv = {"parec", "--latency-msec=20", "--property=node.name=" + std::string(r.node),
              "--property=media.role=" + role, "--file-format=wav"};
      if (r.asksForOrvellaMic) argv.insert(argv.begin() + 1, {"-d", kOrvellaMic});
    } else {
      argv = {"pw-record", "--media-role", role, "-P", "{ node.name=" + std::string(r.node) + " }"};
      if (r.asksForOrvellaMic) argv.insert(argv.begin() + 1, {"--target", kOrvellaMic});
    }
    argv.push_back((root_ / (std::string(r.node) + ".wav")).string());
    readers_.push_back(std::make_unique<Process>(argv, 120s, false, root_ / "readers.log"));
  }

  // The seconds until the reader records from `source`; a negative number when it did not
  // within the bound.
  static double secondsUntilOn(const std::string& reader, const std::string& source,
                               std::chrono::steady_clock::time_point since) {
    if (!waitFor([&] { return recordsFrom(reader, source); }, kLandingBound)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  std::string hostLog() const { return pipewire::testing::fileText(root_ / "host.log"); }
  static std::string links() { return run({"pw-link", "-l"}).output; }

  fs::path root_;
  std::unique_ptr<Process> rawMic_, host_;
  std::vector<std::unique_ptr<Process>> readers_;
};

TEST_F(SourceReaderMoverTest, ARecorderThatAskedForOrvellaMicBeforeItExistedLandsOnItWhenItAppears) {
  const Reader readers[] = {
      {"orvella-test-early-pw-record", "pw-record", true},
      {"orvella-test-early-parec", "parec", true},
      {"orvella-test-plain-recorder", "pw-record", false},  // asked for nothing: stays on the microphone
  };
  for (const auto& r : readers) startReader(r);
  for (const auto& r : readers) {
    ASSERT_TRUE(waitFor([&] { return recordsFrom(r.node, kRawMic); }))
        << r.node << ": the session manager puts it on the default microphone first\n" << links();
  }

  const auto appeared = std::chrono::steady_clock::now();
  startHost();
  ASSERT_TRUE(waitFor([] { return !node(kOrvellaMic).id.empty(); }, 10s)) << hostLog();
  for (const auto& r : readers) {
    SCOPED_TRACE(r.node);
    if (!r.asksForOrvellaMic) continue;
    const double seconds = secondsUntilOn(r.node, kOrvellaMic, appeared);
    EXPECT_GE(seconds, 0) << links() << hostLog();
    std::printf("%s on \"Orvella Mic\" %.2f s after the host started\n", r.node, seconds);
  }
  // The log says which recorder went where, and why.
  const std::string log = hostLog();
  EXPECT_NE(log.find("\" (stream "), std::string::npos) << log;
  EXPECT_EQ(occurrences(log, "to \"Orvella Mic\": it asked for OrvellaMicDevice_UID"), 2u) << log;
  EXPECT_TRUE(recordsFrom("orvella-test-plain-recorder", kRawMic)) << "it asked for nothing\n" << links();
}

TEST_F(SourceReaderMoverTest, ItsRecordersComeBackToOrvellaMicWhenTheHostIsKilledOrEndsAndStartsAgain) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"killed", SIGKILL}, {"ended (a kill's SIGTERM)", SIGTERM}};
  const Reader readers[] = {
      {"orvella-test-targeted", "pw-record", true},
      {"orvella-test-pulse", "parec", true},
      {"orvella-test-moved-onto", "pw-record", false},  // put on "Orvella Mic" by hand
      {"orvella-test-moved-away", "pw-record", false},  // put on it, then away from it by hand
  };
  startHost();
  ASSERT_TRUE(waitFor([] { return !node(kOrvellaMic).id.empty(); }, 10s)) << hostLog();
  for (const auto& r : readers) startReader(r);
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-moved-onto", kRawMic); })) << links();
  moveByHand("orvella-test-moved-onto", kOrvellaMic);
  moveByHand("orvella-test-moved-away", kOrvellaMic);
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-moved-away", kOrvellaMic); })) << links();
  moveByHand("orvella-test-moved-away", kRawMic);
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-moved-away", kRawMic); })) << links();

  auto movedBack = [&] { return occurrences(hostLog(), "back to \"Orvella Mic\": it read it before it went away"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t movedBackBefore = movedBack();
    for (const auto& r : readers) {
      if (std::string(r.node) == "orvella-test-moved-away") continue;
      ASSERT_TRUE(waitFor([&] { return recordsFrom(r.node, kOrvellaMic); })) << r.node << "\n" << links();
    }
    stopHost(c.signal);
    for (const auto& r : readers) {
      EXPECT_TRUE(waitFor([&] { return recordsFrom(r.node, kRawMic); }))
          << r.node << ": the session manager moves it to the microphone meanwhile\n" << links();
    }
    const auto appeared = std::chrono::steady_clock::now();
    startHost();
    ASSERT_TRUE(waitFor([] { return !node(kOrvellaMic).id.empty(); }, 10s)) << hostLog();
    for (const auto& r : readers) {
      if (std::string(r.node) == "orvella-test-moved-away") continue;
      const double seconds = secondsUntilOn(r.node, kOrvellaMic, appeared);
      EXPECT_GE(seconds, 0) << r.node << "\n" << links() << hostLog();
      std::printf("%s: %s back on \"Orvella Mic\" %.2f s after the host started again\n", c.name, r.node, seconds);
    }
    EXPECT_TRUE(recordsFrom("orvella-test-moved-away", kRawMic)) << "the user moved it away\n" << links();
    EXPECT_EQ(movedBack() - movedBackBefore, 3u) << "the log says which came back\n" << hostLog();
  }
}

}  // namespace
}  // namespace orvella::audioserver
