// Where the readers of "Orvella Mic" end up, with real PipeWire clients in a private session: a
// microphone of the user's own (the session's default source) and another one stand beside the
// audio host (orvella-audio-host with the built driver), which is started, killed and started
// again while recorders run. WirePlumber alone leaves a recorder that asked for "Orvella Mic"
// before it existed, and the recorders of a host that went away, on the microphone for good; the
// host moves them to "Orvella Mic" when it appears, leaves the others, and those the user moved
// away by any means, where they are, and leaves what WirePlumber remembers for later recorders as
// it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipewire/PipeWireSpoiltSession.h"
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
const std::string kOtherMic = "orvella-test-other-mic";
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

// Moves a stream as PipeWire's PulseAudio server does for a volume control (pactl, pavucontrol):
// a move to the default microphone is recorded as "follow the default" (-1).
// pipewire-pulse 0.3.65 at load now and then answers a move and never makes it: nothing reaches
// the metadata (4 of 60 moves at load 30 with no Orvella running). As a user whose move did not
// take, the test moves again.
void moveWithPactl(const std::string& reader, const std::string& source) {
  const NodeRef stream = node(reader);
  ASSERT_FALSE(stream.serial.empty()) << reader;
  const std::string before = run({"pw-metadata", stream.id}).output;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto r = run({"pactl", "move-source-output", stream.serial, source});  // its index is its serial
    ASSERT_EQ(r.status, 0) << r.output;
    if (waitFor([&] { return run({"pw-metadata", stream.id}).output != before; }, 3s)) return;
    std::printf("pactl's move of %s to %s never reached the metadata; moving again\n", reader.c_str(), source.c_str());
  }
  ADD_FAILURE() << "pactl's move of " << reader << " to " << source << " never reached the metadata:\n" << before;
}

// WirePlumber's state file of its streams' targets (the host's as well: the same environment).
fs::path rememberedTargetsFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  return fs::path(state ? state : "") / "wireplumber" / "restore-stream";
}

// The WirePlumber state file's lines for what it remembers of capture streams' targets.
std::string rememberedTargets() {
  std::string lines;
  std::istringstream file(pipewire::testing::fileText(rememberedTargetsFile()));
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("Input/Audio:", 0) == 0 && line.find(":target=") != std::string::npos) lines += line + "\n";
  }
  return lines;
}

// One recorder: a PipeWire client or a PulseAudio client, named so that its links can be found,
// and of a media role of its own (its name, unless given), so that what WirePlumber remembers for
// it (a stream moved onto a microphone by hand is remembered for its whole role, as a user's move
// is) touches no other recorder.
struct Reader {
  const char* node;
  const char* kind;  // "pw-record", "parec", or "pw-record node.target" (the older property)
  bool asksForOrvellaMic;
  const char* role = nullptr;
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
    auto microphone = [&](const std::string& name, const std::string& description, int priority) {
      return std::make_unique<Process>(
          std::vector<std::string>{"pw-loopback", "--capture-props",
                                   "media.class=Audio/Sink node.name=" + name + "-input audio.position=[FL FR]",
                                   "--playback-props",
                                   "media.class=Audio/Source node.name=" + name + " node.description=\"" + description +
                                       "\" priority.session=" + std::to_string(priority) + " audio.position=[FL FR]"},
          120s, false, root_ / (name + ".log"));
    };
    rawMic_ = microphone(kRawMic, "Raw Mic", 5000);
    otherMic_ = microphone(kOtherMic, "Other Mic", 100);
    ASSERT_TRUE(waitFor([] { return !node(kRawMic).id.empty() && !node(kOtherMic).id.empty(); })) << "the microphones";
    configuredDefault_ = run({"pw-metadata", "-n", "default", "0", "default.configured.audio.source"}).output;
  }
  void TearDown() override {
    if (host_) stopHost(SIGTERM);
    readers_.clear();
    // A default source chosen by a test (wpctl) goes back to the microphone the session manager
    // chose, and the choice is dropped (dropping it alone leaves the default where it is).
    if (run({"pw-metadata", "-n", "default", "0", "default.configured.audio.source"}).output != configuredDefault_) {
      run({"wpctl", "set-default", node(kRawMic).id});
      EXPECT_TRUE(waitFor([] {
        return run({"pw-metadata", "-n", "default", "0", "default.audio.source"}).output.find(kRawMic) != std::string::npos;
      }));
      const std::size_t value = configuredDefault_.find("value:'");
      if (value == std::string::npos) {
        run({"pw-metadata", "-n", "default", "-d", "0", "default.configured.audio.source"});
      } else {
        const std::size_t from = value + 7;
        run({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
             configuredDefault_.substr(from, configuredDefault_.find('\'', from) - from), "Spa:String:JSON"});
      }
    }
    otherMic_.reset();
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
    const std::string role = r.role ? r.role : r.node;
    const std::string kind = r.kind;
    std::vector<std::string> argv;
    if (kind == "parec") {
      argv = {"parec", "--latency-msec=20", "--property=node.name=" + std::string(r.node),
              "--property=media.role=" + role, "--file-format=wav"};
      if (r.asksForOrvellaMic) argv.insert(argv.begin() + 1, {"-d", kOrvellaMic});
    } else if (kind == "pw-record node.target") {
      argv = {"pw-record", "--media-role", role, "-P",
              "{ node.name=" + std::string(r.node) + (r.asksForOrvellaMic ? " node.target=" + kOrvellaMic : "") + " }"};
    } else {
      argv = {"pw-record", "--media-role", role, "-P", "{ node.name=" + std::string(r.node) + " }"};
      if (r.asksForOrvellaMic) argv.insert(argv.begin() + 1, {"--target", kOrvellaMic});
    }
    argv.push_back((root_ / (std::string(r.node) + ".wav")).string());
    readers_[r.node] = std::make_unique<Process>(argv, 120s, false, root_ / "readers.log");
  }

  // The seconds until the reader records from `source`; a negative number when it did not
  // within the bound.
  static double secondsUntilOn(const std::string& reader, const std::string& source,
                               std::chrono::steady_clock::time_point since) {
    if (!waitFor([&] { return recordsFrom(reader, source); }, kLandingBound)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  std::string hostLog() const { return pipewire::testing::fileText(root_ / "host.log"); }
  // The session's default microphone made `name` by the user (wpctl), once WirePlumber has taken it.
  static void setDefault(const std::string& name) {
    const auto r = run({"wpctl", "set-default", node(name).id});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(waitFor([&] {
      return run({"pw-metadata", "-n", "default", "0", "default.audio.source"}).output.find("\"" + name + "\"") !=
             std::string::npos;
    }));
  }
  static std::string links() { return run({"pw-link", "-l"}).output; }

  // Starts the host, and waits for "Orvella Mic".
  void startHostAndWait() {
    startHost();
    ASSERT_TRUE(waitFor([] { return !node(kOrvellaMic).id.empty(); }, 10s)) << hostLog();
  }
  void stopReader(const std::string& name) { readers_.erase(name); }

  fs::path root_;
  std::unique_ptr<Process> rawMic_, otherMic_, host_;
  std::map<std::string, std::unique_ptr<Process>> readers_;  // by node name
  std::string configuredDefault_;
};

TEST_F(SourceReaderMoverTest, ARecorderThatAskedForOrvellaMicBeforeItExistedLandsOnItWhenItAppears) {
  const Reader readers[] = {
      {"orvella-test-early-pw-record", "pw-record", true},
      {"orvella-test-early-parec", "parec", true},
      {"orvella-test-early-node-target", "pw-record node.target", true},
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
  EXPECT_EQ(occurrences(log, "to \"Orvella Mic\": it asked for OrvellaMicDevice_UID"), 3u) << log;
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

// Every way a user moves a recorder away from "Orvella Mic" (a volume control's or pactl's move to
// the default microphone, which PipeWire records as "follow the default", or to another one;
// pw-metadata's target by serial or by id; wpctl changing the default a recorder follows) is
// respected across restarts of the host, while a recorder nobody moved is brought back.
TEST_F(SourceReaderMoverTest, RecordersTheUserMovedAwayStayWhereTheUserPutThemAcrossRestartsOfTheHost) {
  struct Moved {
    Reader reader;
    std::function<void()> move;
    std::string lands;  // where it records from afterwards
  };
  const Moved moved[] = {
      {{"orvella-test-pactl-default", "parec", true},
       [] {
         moveWithPactl("orvella-test-pactl-default", kRawMic);
         ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-pactl-default", kRawMic); })) << links();
         // It follows the default, which the user then changes.
         const auto r = run({"wpctl", "set-default", node(kOtherMic).id});
         ASSERT_EQ(r.status, 0) << r.output;
       },
       kOtherMic},
      {{"orvella-test-pactl-other", "parec", true}, [] { moveWithPactl("orvella-test-pactl-other", kOtherMic); }, kOtherMic},
      {{"orvella-test-metadata-object", "pw-record", true}, [] { moveByHand("orvella-test-metadata-object", kRawMic); },
       kRawMic},
      {{"orvella-test-metadata-node", "pw-record", true},
       [] {
         const auto r = run({"pw-metadata", node("orvella-test-metadata-node").id, "target.node", node(kOtherMic).id, "Spa:Id"});
         ASSERT_EQ(r.status, 0) << r.output;
       },
       kOtherMic},
  };
  const Reader untouched{"orvella-test-untouched", "pw-record", true};
  startHostAndWait();
  startReader(untouched);
  for (const auto& m : moved) startReader(m.reader);
  for (const auto& m : moved) {
    ASSERT_TRUE(waitFor([&] { return recordsFrom(m.reader.node, kOrvellaMic); })) << m.reader.node << "\n" << links();
  }
  for (const auto& m : moved) {
    SCOPED_TRACE(m.reader.node);
    m.move();
    EXPECT_TRUE(waitFor([&] { return recordsFrom(m.reader.node, m.lands); })) << links();
  }
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "ended");
    ASSERT_TRUE(waitFor([&] { return recordsFrom(untouched.node, kOrvellaMic); })) << links();
    stopHost(signal);
    startHostAndWait();
    EXPECT_GE(secondsUntilOn(untouched.node, kOrvellaMic, std::chrono::steady_clock::now()), 0)
        << "a recorder nobody moved comes back\n" << links() << hostLog();
    std::this_thread::sleep_for(1s);  // time enough for a wrong move
    for (const auto& m : moved) EXPECT_TRUE(recordsFrom(m.reader.node, m.lands)) << m.reader.node << "\n" << links() << hostLog();
  }
  EXPECT_NE(hostLog().find("left \"pw-record\" (stream "), std::string::npos) << "the log says whom it left\n" << hostLog();
}

// The user moves recorders while the host is away (the session manager had put them on the default
// microphone): the host, started again, sees the targets before it decides.
TEST_F(SourceReaderMoverTest, AMoveTheUserMadeWhileTheHostWasAwayIsRespected) {
  const Reader readers[] = {{"orvella-test-away-pactl", "parec", false},
                            {"orvella-test-away-metadata", "pw-record", false},
                            {"orvella-test-away-node", "pw-record", true},  // no target.object of the user's
                            {"orvella-test-away-untouched", "pw-record", false}};
  startHostAndWait();
  for (const auto& r : readers) startReader(r);
  for (const auto& r : readers) {
    if (r.asksForOrvellaMic) continue;
    ASSERT_TRUE(waitFor([&] { return recordsFrom(r.node, kRawMic); })) << links();
    moveByHand(r.node, kOrvellaMic);
  }
  for (const auto& r : readers) ASSERT_TRUE(waitFor([&] { return recordsFrom(r.node, kOrvellaMic); })) << links();
  stopHost(SIGKILL);
  for (const auto& r : readers) ASSERT_TRUE(waitFor([&] { return recordsFrom(r.node, kRawMic); })) << links();
  moveWithPactl("orvella-test-away-pactl", kRawMic);  // "follow the default", where it already is
  moveByHand("orvella-test-away-metadata", kOtherMic);
  const auto byNode =
      run({"pw-metadata", node("orvella-test-away-node").id, "target.node", node(kOtherMic).id, "Spa:Id"});
  ASSERT_EQ(byNode.status, 0) << byNode.output;
  for (const char* r : {"orvella-test-away-metadata", "orvella-test-away-node"}) {
    ASSERT_TRUE(waitFor([&] { return recordsFrom(r, kOtherMic); })) << r << "\n" << links();
  }
  startHostAndWait();
  EXPECT_GE(secondsUntilOn("orvella-test-away-untouched", kOrvellaMic, std::chrono::steady_clock::now()), 0)
      << links() << hostLog();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(recordsFrom("orvella-test-away-pactl", kRawMic)) << links() << hostLog();
  EXPECT_TRUE(recordsFrom("orvella-test-away-metadata", kOtherMic)) << links() << hostLog();
  EXPECT_TRUE(recordsFrom("orvella-test-away-node", kOtherMic)) << links() << hostLog();
}

// WirePlumber remembers a moved recorder's target for every recorder of its media role. The host's
// moves leave that as it was: a new recorder of the role lands where it would have without them
// (on the default microphone when nothing was remembered, else on what the user chose for the
// role last, also before the host started).
TEST_F(SourceReaderMoverTest, MovingRecordersBackLeavesWhatWirePlumberRemembersForOtherRecordersAsItWas) {
  const char* const kRoleNothing = "orvella-test-role-nothing";
  const char* const kRoleBefore = "orvella-test-role-before";
  const char* const kRoleMeanwhile = "orvella-test-role-meanwhile";
  // Before the host: recorders that ask for "Orvella Mic", and the user's choice for one role.
  startReader({"orvella-test-asks-nothing", "pw-record", true, kRoleNothing});
  startReader({"orvella-test-asks-before", "pw-record", true, kRoleBefore});
  // (WirePlumber forgets what it remembers for the role when it puts this one on the default.)
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-asks-before", kRawMic); })) << links();
  startReader({"orvella-test-chooses-before", "pw-record", false, kRoleBefore});
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-chooses-before", kRawMic); })) << links();
  moveByHand("orvella-test-chooses-before", kOtherMic);
  ASSERT_TRUE(waitFor([&] {
    return rememberedTargets().find(std::string("media.role:") + kRoleBefore + ":target=" + kOtherMic) != std::string::npos;
  })) << "WirePlumber keeps it in its state file\n" << rememberedTargets();
  stopReader("orvella-test-chooses-before");

  startHostAndWait();
  for (const char* r : {"orvella-test-asks-nothing", "orvella-test-asks-before"}) {
    ASSERT_GE(secondsUntilOn(r, kOrvellaMic, std::chrono::steady_clock::now()), 0) << r << "\n" << links() << hostLog();
  }
  // While the host runs, the user puts one recorder on "Orvella Mic" and then chooses another
  // microphone for a second one of the same role.
  startReader({"orvella-test-put-meanwhile", "pw-record", false, kRoleMeanwhile});
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-put-meanwhile", kRawMic); })) << links();
  moveByHand("orvella-test-put-meanwhile", kOrvellaMic);
  startReader({"orvella-test-chooses-meanwhile", "pw-record", false, kRoleMeanwhile});
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-chooses-meanwhile", kOrvellaMic); }))
      << "WirePlumber sends it where the role's last recorder was put\n" << links();
  moveByHand("orvella-test-chooses-meanwhile", kOtherMic);
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-chooses-meanwhile", kOtherMic); })) << links();
  stopReader("orvella-test-chooses-meanwhile");
  // The host started again knows what the one it replaces followed live from WirePlumber's state
  // file, which WirePlumber writes a second after a change.
  ASSERT_TRUE(waitFor([&] {
    return rememberedTargets().find(std::string("media.role:") + kRoleMeanwhile + ":target=" + kOtherMic) !=
           std::string::npos;
  })) << rememberedTargets();
  stopHost(SIGKILL);
  startHostAndWait();
  for (const char* r : {"orvella-test-asks-nothing", "orvella-test-asks-before", "orvella-test-put-meanwhile"}) {
    ASSERT_GE(secondsUntilOn(r, kOrvellaMic, std::chrono::steady_clock::now()), 0) << r << "\n" << links() << hostLog();
  }

  struct Newcomer {
    Reader reader;
    std::string lands;
  };
  const Newcomer newcomers[] = {
      {{"orvella-test-new-nothing", "pw-record", false, kRoleNothing}, kRawMic},
      {{"orvella-test-new-before", "pw-record", false, kRoleBefore}, kOtherMic},
      {{"orvella-test-new-meanwhile", "pw-record", false, kRoleMeanwhile}, kOtherMic},
  };
  for (const auto& n : newcomers) startReader(n.reader);
  for (const auto& n : newcomers) {
    EXPECT_TRUE(waitFor([&] { return recordsFrom(n.reader.node, n.lands); })) << n.reader.node << "\n" << links();
  }
  std::this_thread::sleep_for(1s);
  for (const auto& n : newcomers) EXPECT_TRUE(recordsFrom(n.reader.node, n.lands)) << n.reader.node << "\n" << links();
  EXPECT_EQ(rememberedTargets().find(std::string(kRoleNothing) + ":target="), std::string::npos) << rememberedTargets();
}

// The user made "Orvella Mic" the default microphone, and recorders that ask for nothing follow it
// there. When the host starts again, WirePlumber brings them back if "Orvella Mic" is the default
// still, and leaves them on the default the user chose meanwhile otherwise; the host leaves them to
// it, so that they follow the default ever after: each later change of it moves them along.
TEST_F(SourceReaderMoverTest, ARecorderThatFollowedTheDefaultOntoOrvellaMicStillFollowsTheDefaultAfterTheHostRestarts) {
  const Reader followers[] = {
      {"orvella-test-follows-pw-record", "pw-record", false},
      {"orvella-test-follows-parec", "parec", false},
      // Asked for it, and was put on it as the default: WirePlumber marks it to follow the default
      // from then on.
      {"orvella-test-follows-asked", "pw-record", true},
  };
  auto allOn = [&](const std::string& source, const char* why) {
    for (const auto& r : followers) {
      EXPECT_TRUE(waitFor([&] { return recordsFrom(r.node, source); })) << r.node << ": " << why << "\n" << links();
    }
  };
  // The host has written down that each followed the default onto "Orvella Mic" (a host killed
  // before it could, at load, knows nothing of that when it starts again).
  auto recorded = [&] {
    const std::string record = pipewire::testing::fileText(root_ / "state" / "audio-host-readers");
    return std::all_of(std::begin(followers), std::end(followers), [&](const Reader& r) {
      std::istringstream lines(record);
      const std::string name = std::string("\t") + r.node;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("default\t", 0) == 0 && line.size() > name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0) {
          return true;
        }
      }
      return false;
    });
  };
  startHostAndWait();
  setDefault(kOrvellaMic);
  for (const auto& r : followers) startReader(r);
  allOn(kOrvellaMic, "the default");
  ASSERT_TRUE(waitFor(recorded)) << pipewire::testing::fileText(root_ / "state" / "audio-host-readers");

  // "Orvella Mic" is the default still when the host is back: WirePlumber brings them back.
  stopHost(SIGKILL);
  allOn(kRawMic, "the default while the host is away");
  startHostAndWait();
  allOn(kOrvellaMic, "the default again");
  for (const auto& r : followers) {
    EXPECT_EQ(run({"pw-metadata", node(r.node).id, "target.object"}).output.find("target.object"), std::string::npos)
        << r.node << ": no fixed target\n" << run({"pw-metadata", node(r.node).id}).output;
  }

  // The user chooses the microphone while the host is away: they stay on it.
  stopHost(SIGTERM);
  allOn(kRawMic, "the default while the host is away");
  setDefault(kRawMic);
  const std::size_t logged = hostLog().size();
  startHostAndWait();
  std::this_thread::sleep_for(1s);  // time enough for a wrong move
  for (const auto& r : followers) EXPECT_TRUE(recordsFrom(r.node, kRawMic)) << r.node << "\n" << links() << hostLog();
  EXPECT_EQ(occurrences(hostLog().substr(logged), "to follow the default microphone, as it did onto \"Orvella Mic\""), 3u)
      << hostLog();

  // Each later choice of the default moves them, also after the host's next restart.
  setDefault(kOrvellaMic);
  allOn(kOrvellaMic, "the default");
  ASSERT_TRUE(waitFor(recorded)) << pipewire::testing::fileText(root_ / "state" / "audio-host-readers");
  stopHost(SIGKILL);
  startHostAndWait();
  allOn(kOrvellaMic, "the default again");
  setDefault(kOtherMic);
  allOn(kOtherMic, "the default still");
  EXPECT_EQ(occurrences(hostLog(), "moved \""), 0u) << "WirePlumber's to move\n" << hostLog();
}

// WirePlumber's state file as the host may find it: larger than any size worth reading whole (a
// long-lived desktop's), which is read through; not a key file, which tells nothing. The
// host's moves never leave WirePlumber remembering less than it did: a recorder of the role the
// user chose a microphone for lands there afterwards.
TEST_F(SourceReaderMoverTest, WhatWirePlumberRemembersStaysAsItWasAlsoWhenItsStateFileCannotBeReadWhole) {
  const char* const kRole = "orvella-test-role-hostile";
  const std::string reader = "orvella-test-hostile-reader";
  startHostAndWait();
  // A recorder put on "Orvella Mic"; then the user chooses the other microphone for its role.
  startReader({reader.c_str(), "pw-record", false, kRole});
  ASSERT_TRUE(waitFor([&] { return recordsFrom(reader, kRawMic); })) << links();
  moveByHand(reader, kOrvellaMic);
  startReader({"orvella-test-hostile-chooser", "pw-record", false, kRole});
  ASSERT_TRUE(waitFor([] { return recordsFrom("orvella-test-hostile-chooser", kOrvellaMic); })) << links();
  moveByHand("orvella-test-hostile-chooser", kOtherMic);
  ASSERT_TRUE(waitFor([&] {
    return rememberedTargets().find(std::string("media.role:") + kRole + ":target=" + kOtherMic) != std::string::npos;
  })) << rememberedTargets();
  stopReader("orvella-test-hostile-chooser");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool read;  // the host can tell what it remembers
  };
  const Case cases[] = {
      {"3 MiB",
       [](const fs::path& file) {
         std::string text = pipewire::testing::fileText(file);
         const std::string group = "[restore-stream]\n";
         ASSERT_EQ(text.rfind(group, 0), 0u) << text;
         std::string filler;
         for (int i = 0; filler.size() < (std::size_t{3} << 20); ++i) {
           filler += "Output/Audio:application.name:orvella-test-player-" + std::to_string(i) +
                     ":channelVolumes=1.0;1.0;\n";
         }
         text.insert(group.size(), filler);
         std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
       },
       true},
      {"random bytes",
       [](const fs::path& file) {
         std::string bytes(std::size_t{1} << 20, '\0');
         std::mt19937 random(46);
         for (auto& byte : bytes) byte = static_cast<char>(random());
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
       },
       false},
  };
  int newcomers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopHost(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return recordsFrom(reader, kRawMic); })) << links();
    c.make(rememberedTargetsFile());
    startHostAndWait();
    if (c.read) {
      EXPECT_GE(secondsUntilOn(reader, kOrvellaMic, std::chrono::steady_clock::now()), 0) << links() << hostLog();
    } else {
      EXPECT_TRUE(waitFor([&] { return hostLog().find("not moved back to \"Orvella Mic\": that would change what "
                                                      "WirePlumber remembers for Input/Audio:media.role:" +
                                                      std::string(kRole)) != std::string::npos; }))
          << hostLog();
      EXPECT_NE(hostLog().find("cannot read what WirePlumber remembers of recorders' targets from " +
                               rememberedTargetsFile().string() + " (line 1 "),
                std::string::npos)
          << hostLog();
      EXPECT_TRUE(recordsFrom(reader, kRawMic)) << links();
    }
    const std::string newcomer = "orvella-test-hostile-newcomer-" + std::to_string(++newcomers);
    startReader({newcomer.c_str(), "pw-record", false, kRole});
    EXPECT_TRUE(waitFor([&] { return recordsFrom(newcomer, kOtherMic); })) << "what the user chose for its role\n"
                                                                           << links() << hostLog();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(recordsFrom(newcomer, kOtherMic)) << links();
    stopReader(newcomer);
    // WirePlumber writes its state anew (the newcomer's target given), as the next host finds it.
    EXPECT_TRUE(waitFor([&] {
      return rememberedTargets().find(std::string("media.role:") + kRole + ":target=" + kOtherMic) != std::string::npos;
    })) << rememberedTargets();
  }
}

// In a session of the test's own, for what spoils the session it runs in.
class SourceReaderMoverOwnSessionTest : public SourceReaderMoverTest {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    session_.emplace("source-reader-mover");
    ASSERT_TRUE(session_->started()) << session_->error();
    SourceReaderMoverTest::SetUp();
  }
  void TearDown() override {
    SourceReaderMoverTest::TearDown();
    session_.reset();
  }

  std::optional<pipewire::testing::OwnSession> session_;
};

// Once the session's metadata no longer passes its changes on (PipeWire 0.3.65: a client went away
// while its binding waited for WirePlumber), what WirePlumber marks afterwards still reaches the
// host: a recorder that asked for "Orvella Mic" while it was the default, which WirePlumber then
// marks to follow the default, is recorded as following it (the host heard nothing after its own
// binding's moment, and took it for one that asked for "Orvella Mic": the first run of the test
// above failed so in 1 of 20 to 1 of 80 runs in the tests' shared session).
TEST_F(SourceReaderMoverOwnSessionTest, WhatWirePlumberMarksReachesTheHostAlsoWhenTheSessionStoppedPassingChangesOn) {
  startHostAndWait();
  pipewire::testing::MetadataListener listener;
  ASSERT_TRUE(listener.listening());
  ASSERT_TRUE(pipewire::testing::spoilDefaultMetadata(session_->wireplumber()));
  ASSERT_EQ(run({"pw-metadata", "-n", "default", "0", "orvella.test.check", "spoilt"}).status, 0);
  ASSERT_TRUE(waitFor([] { return pipewire::testing::metadataValue("orvella.test.check") == "spoilt"; }));
  if (listener.heard("orvella.test.check", "spoilt", 500ms)) {
    GTEST_SKIP() << "this PipeWire passes the metadata's changes on after a client left in the middle of binding it";
  }
  setDefault(kOrvellaMic);
  const Reader asked{"orvella-test-spoilt-asked", "pw-record", true};
  startReader(asked);
  ASSERT_TRUE(waitFor([&] { return recordsFrom(asked.node, kOrvellaMic); })) << links();
  ASSERT_TRUE(waitFor([&] {
    return run({"pw-metadata", node(asked.node).id, "target.node"}).output.find("value:'-1'") != std::string::npos;
  })) << "WirePlumber marks it to follow the default\n" << run({"pw-metadata"}).output;
  // The host's record of the recorder: whether it follows the default ("" while it has none).
  const auto recorded = [&]() -> std::string {
    std::istringstream lines(pipewire::testing::fileText(root_ / "state" / "audio-host-readers"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(std::string("\t") + asked.node) != std::string::npos) {
        return line.rfind("default\t", 0) == 0 ? "follows the default" : "does not follow the default";
      }
    }
    return "";
  };
  EXPECT_TRUE(waitFor([&] { return recorded() == "follows the default"; }))
      << recorded() << "\n" << pipewire::testing::fileText(root_ / "state" / "audio-host-readers");

  // A change that nothing else in the session follows (no link, no client meanwhile: the file is
  // read, not the session): the user pins the recorder by hand to "Orvella Mic", where it records.
  // The host decides on what its fresh reading heard at once, not at the session's next event.
  moveByHand(asked.node, kOrvellaMic);
  EXPECT_TRUE(waitFor([&] { return recorded() == "does not follow the default"; }, 10s))
      << recorded() << "\n" << pipewire::testing::fileText(root_ / "state" / "audio-host-readers") << hostLog();
}

}  // namespace
}  // namespace orvella::audioserver
