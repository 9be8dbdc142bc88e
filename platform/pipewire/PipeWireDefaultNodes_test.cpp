// The session's default sink and source as PipeWireDefaultNodes reads them from the "default"
// metadata: there once a new reader has synchronised, and dropped as the session drops them (one
// key, or the whole metadata), from the binding's own events rather than the rereading.
#include "platform/pipewire/PipeWireDefaultNodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipewire/PipeWireSpoiltSession.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::waitFor;

using Names = PipeWireDefaultNodes::Names;

std::string describe(const Names& names) { return "sink \"" + names.sink + "\", source \"" + names.source + "\""; }

class PipeWireDefaultNodesTest : public ::testing::Test {
 protected:
  void SetUp() override { ORVELLA_REQUIRE_PIPEWIRE(); }
  void TearDown() override {
    for (const auto& name : nodes_) run({"pw-cli", "destroy", name});
  }

  // A null sink or source of the session, as the test's choices.
  void createNode(const std::string& name, const std::string& mediaClass) {
    nodes_.push_back(name);
    const auto r = run({"pw-cli", "create-node", "adapter",
                        "{ factory.name=support.null-audio-sink node.name=" + name + " media.class=" + mediaClass +
                            " object.linger=true audio.position=[FL FR] }"});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // Chooses the default sink and source as a desktop's volume control does (pactl), and waits
  // until the session manager has put them in the metadata.
  static void choose(const Names& names) {
    ASSERT_EQ(run({"pactl", "set-default-sink", names.sink}).status, 0);
    ASSERT_EQ(run({"pactl", "set-default-source", names.source}).status, 0);
    ASSERT_TRUE(waitFor([&] {
      return testing::metadataValue("default.audio.sink").find('"' + names.sink + '"') != std::string::npos &&
             testing::metadataValue("default.audio.source").find('"' + names.source + '"') != std::string::npos;
    })) << describe(names);
  }

  std::vector<std::string> nodes_;
};

// In a session of the test's own, for what would leave the shared one without defaults.
class PipeWireDefaultNodesOwnSessionTest : public PipeWireDefaultNodesTest {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    session_.emplace("default-nodes");
    ASSERT_TRUE(session_->started()) << session_->error();
  }

  std::optional<testing::OwnSession> session_;
};

// A reader made at any moment has the session's choice as soon as synchronize() returns (a
// program picks its microphone at once): the metadata's values come a round trip after its global.
TEST_F(PipeWireDefaultNodesTest, ANewReaderHasTheChoiceOnceSynchronised) {
  const Names choices[] = {{"orvella-defaults-sink-a", "orvella-defaults-mic-a"},
                           {"orvella-defaults-sink-b", "orvella-defaults-mic-b"}};
  for (const Names& c : choices) {
    createNode(c.sink, "Audio/Sink");
    createNode(c.source, "Audio/Source/Virtual");
  }
  for (const Names& c : choices) {
    SCOPED_TRACE(describe(c));
    choose(c);
    for (int reader = 0; reader < 3; ++reader) {
      std::string error;
      auto defaults = PipeWireDefaultNodes::connect({}, &error);
      ASSERT_TRUE(defaults) << error;
      ASSERT_TRUE(defaults->synchronize());
      const Names names = defaults->names();
      EXPECT_EQ(names.sink, c.sink) << "reader " << reader;
      EXPECT_EQ(names.source, c.source) << "reader " << reader;
    }
  }
}

// The rereading every second changes nothing while the session's choice stays: a reading binding
// hears the keys one by one, and a name it has not heard yet is no name dropped (a default that
// flickered so would make the program leave its microphone and come back, every second).
TEST_F(PipeWireDefaultNodesTest, TheRereadingAnnouncesNothingWhileTheChoiceStays) {
  const Names chosen{"orvella-steady-sink", "orvella-steady-mic"};
  createNode(chosen.sink, "Audio/Sink");
  createNode(chosen.source, "Audio/Source/Virtual");
  choose(chosen);
  std::atomic<int> changes{0};
  auto defaults = PipeWireDefaultNodes::connect([&] { ++changes; });
  ASSERT_TRUE(defaults);
  ASSERT_TRUE(defaults->synchronize());
  const int before = changes.load();
  std::this_thread::sleep_for(PipeWireDefaultNodes::kRereadInterval * 5 / 2);
  EXPECT_EQ(changes.load(), before) << "announced without a change of the session's";
  EXPECT_EQ(defaults->names().sink, chosen.sink);
  EXPECT_EQ(defaults->names().source, chosen.source);
}

// What the session drops is dropped at once, and what it keeps is kept: a key deleted, or every
// key of the metadata cleared at once (as `pw-metadata -d 0` does; the session manager then
// leaves the defaults unset until its next look at the nodes). The reader rereads only once an
// hour here, so that what it shows comes from its binding's own events.
TEST_F(PipeWireDefaultNodesOwnSessionTest, WhatTheSessionDropsIsDroppedAtOnceAndTheRestKept) {
  // Each case chooses anew, the other pair than the case before (a choice made again unchanged
  // does not reach the metadata).
  const Names pairs[] = {{"orvella-drops-sink-a", "orvella-drops-mic-a"}, {"orvella-drops-sink-b", "orvella-drops-mic-b"}};
  for (const Names& p : pairs) {
    createNode(p.sink, "Audio/Sink");
    createNode(p.source, "Audio/Source/Virtual");
  }
  enum Left { source, sink, nothing };
  struct Drop {
    const char* what;
    std::vector<std::string> command;
    Left left;
  };
  const Drop drops[] = {
      {"the sink's key", {"pw-metadata", "-n", "default", "-d", "0", "default.audio.sink"}, source},
      {"the source's key", {"pw-metadata", "-n", "default", "-d", "0", "default.audio.source"}, sink},
      {"every key", {"pw-metadata", "-n", "default", "-d", "0"}, nothing},
  };
  std::atomic<int> changes{0};
  auto defaults = PipeWireDefaultNodes::connect([&] { ++changes; }, nullptr, std::chrono::hours(1));
  ASSERT_TRUE(defaults);
  for (std::size_t k = 0; k < std::size(drops); ++k) {
    const Drop& d = drops[k];
    const Names& chosen = pairs[k % 2];
    SCOPED_TRACE(d.what);
    choose(chosen);
    ASSERT_TRUE(waitFor([&] { return defaults->names().sink == chosen.sink && defaults->names().source == chosen.source; }))
        << describe(defaults->names());
    const int before = changes.load();
    ASSERT_EQ(run(d.command).status, 0);
    const Names left{d.left == sink ? chosen.sink : "", d.left == source ? chosen.source : ""};
    EXPECT_TRUE(waitFor([&] {
      const Names names = defaults->names();
      return names.sink == left.sink && names.source == left.source;
    })) << describe(defaults->names()) << " where the session has " << describe(left);
    EXPECT_GT(changes.load(), before) << "the change was not announced";
  }
}

}  // namespace
}  // namespace orvella::pipewire
