// Which capture streams are moved to the host's source and when: a small session (the user's
// microphone, "Orvella Mic" published by our own client, one recorder) arranged case by case, and
// the record of readers that outlives the host.
#include "platform/audioserver/SourceReaders.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace orvella::audioserver {
namespace {

// Clients by role: ours publishes the source, the other publishes the user's microphone, and the
// third runs the recorder. Only a node made by a client added with `ours` true can be a source.
constexpr std::uint32_t kOurClient = 10, kOtherClient = 11, kRecorderClient = 12;
// Ids and serials are kept apart (ids 20, 30 and 40 against serials 120, 130 and 140). A serial
// read where an id is meant, or the reverse, then finds no node instead of quietly matching one.
constexpr std::uint32_t kRawMic = 20, kOrvellaMic = 30, kRecorder = 40;
constexpr std::uint64_t kRawMicSerial = 120, kOrvellaMicSerial = 130, kRecorderSerial = 140;
// The source's node.name, which a recorder names in its own target (`wanted`) and which the record
// stores as the source a reader read.
const std::string kUID = "OrvellaMicDevice_UID";

// Builds a Node from its fields in declaration order: serial, name, description, media class,
// client.
SourceReaders::Node node(std::uint64_t serial, std::string name, std::string description, std::string mediaClass,
                         std::uint32_t client) {
  return {serial, std::move(name), std::move(description), std::move(mediaClass), client};
}

// The session's clients and the user's microphone; the session manager has told its targets.
void addSession(SourceReaders& r) {
  // Marks the targets complete before anything else is added. decide() gives no moves until then,
  // so each case can decide as soon as it is arranged.
  r.targetsComplete();
  r.clientAdded(kOurClient, true);
  r.clientAdded(kOtherClient, false);
  r.clientAdded(kRecorderClient, false);
  // The user's microphone, made by another client: a node a stream can be placed on, but never one
  // of the sources.
  r.nodeAdded(kRawMic, node(kRawMicSerial, "raw-mic", "Raw Mic", "Audio/Source", kOtherClient));
}
// The id and serial can be overridden so that a test can make the source appear again under a new
// node, as a restarted host does. Each appearance is a new serial.
void addOrvellaMic(SourceReaders& r, std::uint32_t id = kOrvellaMic, std::uint64_t serial = kOrvellaMicSerial) {
  r.nodeAdded(id, node(serial, kUID, "Orvella Mic", "Audio/Source", kOurClient));
}
// Has the form rememberedKey() gives for media.role "Music": "Input/Audio:" followed by
// "<property>:<value>".
const std::string kKind = "Input/Audio:media.role:Music";  // what the session manager remembers it by
void addRecorder(SourceReaders& r, const std::string& wanted, std::string name = "pw-record",
                 std::uint32_t id = kRecorder, std::uint64_t serial = kRecorderSerial) {
  // The description is empty. Log lines name the stream by its application.name and id
  // ("pw-record" (stream 40)), not by this field.
  r.nodeAdded(id, node(serial, std::move(name), "", "Stream/Input/Audio", kRecorderClient));
  // The pid 4242 and the node name "pw-record" match kRecorded. The record identifies a stream by
  // serial, process id and node name, so a change to any of them makes a recorded entry another
  // stream's.
  r.streamProperties(id, {4242, "pw-record", wanted, kKind});
}
// Both channels' links, as PipeWire makes them.
void link(SourceReaders& r, std::uint32_t firstLink, std::uint32_t from, std::uint32_t to = kRecorder) {
  // Two link ids per placement, one for each channel. unlink() must remove both before the stream
  // is off the node.
  r.linkAdded(firstLink, from, to);
  r.linkAdded(firstLink + 1, from, to);
}
void unlink(SourceReaders& r, std::uint32_t firstLink) {
  r.removed(firstLink);
  r.removed(firstLink + 1);
}

// A plain reader of the source: not away and not following the default. record() is compared field
// by field (operator== is defaulted), so both flags matter.
const SourceReaders::Reader kRecorded{kRecorderSerial, 4242, "pw-record", kUID};
// The same stream marked `away`: the user moved it off the source, and it stays there until it is
// on the source again.
const SourceReaders::Reader kMovedAway{kRecorderSerial, 4242, "pw-record", kUID, true};

TEST(SourceReaders, MovesAStreamToTheSourceOnlyWhenItBelongsThereAndWasPlacedElsewhere) {
  struct Case {
    const char* name;
    std::vector<SourceReaders::Reader> recorded;
    std::function<void(SourceReaders&)> arrange;
    std::string moved;  // the log line of the one move; empty: no move
    std::string left;   // the log line of a stream left alone on purpose
    std::vector<SourceReaders::Reader> record;
    // Only the case where the source comes back under a new serial expects a move to anything
    // other than serial 130.
    std::uint64_t target = kOrvellaMicSerial;  // the serial the move names
  };
  // Has the same text as leftLine. A move to the default microphone by a PulseAudio client is
  // logged as a move by hand, like a move to a named microphone.
  const std::string defaultLeftLine = "left \"pw-record\" (stream 40) on \"Raw Mic\", where it was moved by hand";
  const std::string askedLine =
      "moved \"pw-record\" (stream 40) from \"Raw Mic\" to \"Orvella Mic\": it asked for OrvellaMicDevice_UID";
  const std::string backLine =
      "moved \"pw-record\" (stream 40) from \"Raw Mic\" back to \"Orvella Mic\": it read it before it went away";
  const std::string leftLine = "left \"pw-record\" (stream 40) on \"Raw Mic\", where it was moved by hand";
  // Each case starts from a fresh SourceReaders built from `recorded`, then addSession(), then
  // `arrange`. decide() is called once, and its moves, log lines and record() are checked.
  const Case cases[] = {
      {"it asked for the source by name and was linked to the default microphone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         // Linked to the raw microphone: the stream is placed elsewhere, and its own target names
         // the source, so it gets the "asked for" move.
         link(r, 50, kRawMic);
       },
       askedLine, "", {}},
      {"it asked for it, and the session manager made it follow the default", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         // A target.node of -1 alone is the session manager's own mark after it fell back. It is
         // no choice of the user's, so the stream is still moved.
         r.targetChanged(kRecorder, "target.node", "-1");
       },
       askedLine, "", {}},
      {"it asked for it; its target is a node that is gone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         // A target.object serial that names no existing node (999) is no choice either, so the
         // move goes ahead.
         r.targetChanged(kRecorder, "target.object", "999");
       },
       askedLine, "", {}},
      {"it asked for it but is not linked anywhere yet", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         // No link yet: the stream has not been placed anywhere. There is no move and nothing is
         // recorded, since it never read the source.
         addRecorder(r, kUID);
       },
       "", "", {}},
      {"it asked for it and is on it", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         // Already on the source: there is nothing to move, and the stream now appears in the
         // record as a reader.
         link(r, 50, kOrvellaMic);
       },
       "", "", {kRecorded}},
      {"it asked for another microphone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         // Its own target names an existing microphone other than the source, so it is not one to
         // move.
         addRecorder(r, "raw-mic");
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"it asked for it, which is not there", {},
       [](SourceReaders& r) {
         // The source node is absent, so there is nothing to move to and nothing to record.
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"it asked for a node of that name that another client made", {},
       [](SourceReaders& r) {
         // A node with the source's name, but made by another client. It is not counted as a
         // source, so the stream is not moved.
         r.nodeAdded(kOrvellaMic, node(kOrvellaMicSerial, kUID, "Orvella Mic", "Audio/Source", kOtherClient));
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"it asked for it, and the user moved it to the microphone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         // target.object holds the raw microphone's serial: the user's choice. The stream is
         // logged as left there and recorded as away.
         r.targetChanged(kRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       "", leftLine, {kMovedAway}},
      {"it asked for it, and the user moved it to the microphone named by its node name", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         // The same choice made by node name in target.object.
         r.targetChanged(kRecorder, "target.object", "raw-mic");
       },
       "", leftLine, {kMovedAway}},
      {"it asked for it, and the user moved it to the microphone by its id alone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         // The same choice made by node id in target.node, which counts only because there is no
         // target.object.
         r.targetChanged(kRecorder, "target.node", std::to_string(kRawMic));
       },
       "", leftLine, {kMovedAway}},
      {"it asked for it, and the user moved it to the default microphone (PulseAudio's -1)", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         r.targetChanged(kRecorder, "target.node", "-1");
         // target.object -1 is what PulseAudio's server writes for a move to the default device.
         // That is the user's choice, and it counts before the target.node -1 set just above.
         r.targetChanged(kRecorder, "target.object", "-1");
       },
       "", defaultLeftLine, {kMovedAway}},
      {"it read the source when it went away", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         // No target of its own. The stream is moved only because the record says it read the
         // source, so the line says "back".
         addRecorder(r, "");
         link(r, 50, kRawMic);
       },
       backLine, "", {kRecorded}},
      {"the source it read is back under a new serial; its target names the old one", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r, 31, 131);
         addRecorder(r, "");
         link(r, 50, kRawMic);
         // target.object names the old serial 130, which no longer exists. target.node names an
         // existing node, but it is not consulted while target.object is there, so the move goes
         // to the new serial 131.
         r.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));
         r.targetChanged(kRecorder, "target.node", std::to_string(kRawMic));  // an id since reused
       },
       backLine, "", {kRecorded}, 131},
      {"it read the source; it had asked for another microphone", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         // A recorded reader is moved back even though its own target names another microphone:
         // the record decides here.
         addRecorder(r, "raw-mic");
         link(r, 50, kRawMic);
       },
       backLine, "", {kRecorded}},
      {"it read the source, and the user moved it to the microphone while the source was away", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
         // A move by the user while the source was away turns a recorded reader into one kept
         // away.
         r.targetChanged(kRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       "", leftLine, {kMovedAway}},
      {"it read the source, and the user moved it to the default microphone while the source was away", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
         // The same with PulseAudio's -1 move to the default microphone.
         r.targetChanged(kRecorder, "target.object", "-1");
       },
       "", defaultLeftLine, {kMovedAway}},
      {"the user moved it away in an earlier run of the host", {kMovedAway},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         // Already recorded as away. The stream is not moved even though it asks for the source by
         // name, and no line is logged since nothing new was decided.
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
       },
       "", "", {kMovedAway}},
      {"the record's serial is another stream's (an earlier session's)", {{kRecorderSerial, 4242, "parec", kUID}},
       [](SourceReaders& r) {
         // The serial matches the record but the node name does not ("parec" against "pw-record").
         // The entry is taken as an earlier session's stream and dropped from the record.
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"the record's serial is a stream of another process", {{kRecorderSerial, 777, "pw-record", kUID}},
       [](SourceReaders& r) {
         // The same with a process id that differs (777 against 4242).
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
       },
       "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReaders readers(c.recorded);
    addSession(readers);
    c.arrange(readers);
    const auto d = readers.decide();
    if (c.moved.empty()) {
      // The streamed message is evaluated only when the expectation fails, so front() runs only
      // when a move exists.
      EXPECT_TRUE(d.moves.empty()) << d.moves.front().line;
    } else {
      ASSERT_EQ(d.moves.size(), 1u);
      EXPECT_EQ(d.moves[0].stream, kRecorder);
      EXPECT_EQ(d.moves[0].targetSerial, c.target);
      EXPECT_EQ(d.moves[0].line, c.moved);
    }
    // Exactly one log line when the case names one, and otherwise none.
    EXPECT_EQ(d.lines, c.left.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.left});
    EXPECT_EQ(readers.record(), c.record);
  }
}

// Without addSession() nothing is marked complete, so the decision must wait for the metadata's
// answer.
TEST(SourceReaders, NothingIsDecidedBeforeTheSessionManagerHasToldItsTargets) {
  SourceReaders readers({kRecorded});
  readers.clientAdded(kOurClient, true);
  readers.clientAdded(kRecorderClient, false);
  readers.nodeAdded(kRawMic, node(kRawMicSerial, "raw-mic", "Raw Mic", "Audio/Source", kOtherClient));
  addOrvellaMic(readers);
  addRecorder(readers, "");
  link(readers, 50, kRawMic);
  // A user's target may not have been heard yet, so the stream is not moved while the targets are
  // incomplete.
  EXPECT_TRUE(readers.decide().moves.empty()) << "the user's choice may be on its way";
  // A target heard before completion still counts as a choice once the targets are complete.
  readers.targetChanged(kRecorder, "target.object", std::to_string(kRawMicSerial));  // the metadata's answer
  readers.targetsComplete();
  const auto d = readers.decide();
  EXPECT_TRUE(d.moves.empty());
  EXPECT_EQ(d.lines, std::vector<std::string>{"left \"pw-record\" (stream 40) on \"Raw Mic\", where it was moved by hand"});
}

TEST(SourceReaders, AStreamIsMovedOncePerAppearanceOfTheSource) {
  SourceReaders readers;
  addSession(readers);
  addRecorder(readers, kUID);
  link(readers, 50, kRawMic);
  // The source appears after the stream was placed. The order of registry events does not change
  // the outcome.
  addOrvellaMic(readers);
  EXPECT_EQ(readers.decide().moves.size(), 1u);
  // The move is asked for once for the pair (stream 40, source serial 130). A repeated decide()
  // before the session manager acts gives nothing.
  EXPECT_TRUE(readers.decide().moves.empty()) << "asked once, however long the session manager takes";

  // The session manager moves it; the source goes away (its host ended) and the stream falls
  // back to the microphone; the host is back with a new node.
  unlink(readers, 50);
  // The session manager carried out the move. The stream now reads the source, which records it.
  link(readers, 52, kOrvellaMic);
  EXPECT_TRUE(readers.decide().moves.empty());
  unlink(readers, 52);
  readers.removed(kOrvellaMic);
  // The source went and the stream fell back to the raw microphone.
  link(readers, 54, kRawMic);
  EXPECT_TRUE(readers.decide().moves.empty()) << "nothing to move it to";
  // The stream stays in the record, because it read the source before it went.
  EXPECT_EQ(readers.record(), std::vector<SourceReaders::Reader>{kRecorded}) << "kept while the source is away";
  // A new appearance has a new serial (131), so the pair (40, 131) has not been decided yet and
  // the stream is moved again.
  addOrvellaMic(readers, 31, 131);
  const auto d = readers.decide();
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0].targetSerial, 131u);
}

TEST(SourceReaders, AStreamMovedAwayFromTheSourceStaysAwayAcrossRestartsUntilItIsBackOnIt) {
  // The cases run twice: once with no target of the stream's own, and once asking for the source
  // by name.
  for (const std::string wanted : {"", "OrvellaMicDevice_UID"}) {
    SCOPED_TRACE("its own target: \"" + wanted + "\"");
    // One without a target of its own was put on the source by hand (one that followed the default
    // there is the session manager's to bring back).
    auto byHand = [&](SourceReaders& r, std::uint64_t serial) {
      if (wanted.empty()) r.targetChanged(kRecorder, "target.object", std::to_string(serial));
    };
    SourceReaders readers;
    addSession(readers);
    addOrvellaMic(readers);
    addRecorder(readers, wanted);
    // Set before the link, as a volume control's move would arrive.
    byHand(readers, kOrvellaMicSerial);
    link(readers, 50, kOrvellaMic);
    EXPECT_TRUE(readers.decide().moves.empty());
    // On the source by choice, so the reader is recorded with followsDefault false, which matches
    // kRecorded.
    EXPECT_EQ(readers.record(), std::vector<SourceReaders::Reader>{kRecorded});
    unlink(readers, 50);
    link(readers, 52, kRawMic);  // by pw-link, or a volume control the metadata does not show
    const auto d = readers.decide();
    EXPECT_TRUE(d.moves.empty());
    // Taken off the source while it is still there: the user's choice. It is logged once and
    // recorded as away.
    EXPECT_EQ(d.lines, std::vector<std::string>{"left \"pw-record\" (stream 40) on \"Raw Mic\", where it was moved by hand"});
    EXPECT_TRUE(readers.decide().moves.empty()) << "not later either";
    EXPECT_EQ(readers.record(), std::vector<SourceReaders::Reader>{kMovedAway});

    // The host killed and started again: the source is back under a new serial.
    SourceReaders restarted(SourceReaders::parseRecord(SourceReaders::recordText(readers.record())));
    addSession(restarted);
    addRecorder(restarted, wanted);
    link(restarted, 52, kRawMic);
    // The recorder is still there when the session has been seen, so its away entry survives
    // synced().
    restarted.synced();
    addOrvellaMic(restarted, 31, 131);
    EXPECT_TRUE(restarted.decide().moves.empty()) << "the user's choice outlives the host";

    // The user puts it back on the source: a reader again, brought back after the next restart.
    unlink(restarted, 52);
    // Only in the no-target run does it need a target.object naming the new serial 131. The UID
    // run already asks for the source.
    byHand(restarted, 131);
    link(restarted, 54, 31);
    EXPECT_TRUE(restarted.decide().moves.empty());
    // On the source again, the away mark is cleared and the stream is a plain reader once more.
    EXPECT_EQ(restarted.record(), std::vector<SourceReaders::Reader>{kRecorded});
    unlink(restarted, 54);
    restarted.removed(31);
    link(restarted, 56, kRawMic);
    // Another appearance under serial 132. The reader is moved there, which shows the away mark no
    // longer holds it.
    addOrvellaMic(restarted, 32, 132);
    const auto back = restarted.decide();
    ASSERT_EQ(back.moves.size(), 1u);
    EXPECT_EQ(back.moves[0].targetSerial, 132u);
  }
}

TEST(SourceReaders, AReaderTheRestartedSessionManagerPlacedElsewhereIsBroughtBack) {
  for (const bool byHand : {true, false}) {
    SCOPED_TRACE(byHand ? "put on the source by hand" : "on the source as the default microphone");
    SourceReaders readers;
    addSession(readers);
    addOrvellaMic(readers);
    addRecorder(readers, "");
    // One run puts the stream on the source by hand. The other leaves it following the default
    // onto the source.
    if (byHand) readers.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));
    link(readers, 50, kOrvellaMic);
    EXPECT_TRUE(readers.decide().moves.empty());
    // WirePlumber restarted: its metadata and its links went; the new one puts the stream where it
    // remembers streams of its kind, on the default microphone (which it follows: the session
    // manager's to bring back).
    readers.forgetTargets();
    unlink(readers, 50);
    link(readers, 52, kRawMic);
    // With no targets told, the by-hand reader has lost the target that made it a choice. The
    // restarted session manager's placement is not the user's.
    readers.targetsComplete();
    const auto d = readers.decide();
    // The by-hand reader is moved back to serial 130. The follower is left for the session
    // manager.
    ASSERT_EQ(d.moves.size(), byHand ? 1u : 0u);
    if (byHand) {
      EXPECT_EQ(d.moves[0].targetSerial, kOrvellaMicSerial);
    }
  }
}

// The session manager places a stream that follows the default microphone (no target of its own,
// nor in its metadata, or -1 there) on the default, and moves it along when the default changes. One
// that followed the default onto the source is left for it to bring back when the source is the
// default again; a move would make the source its fixed target.
TEST(SourceReaders, AReaderThatFollowedTheDefaultOntoTheSourceIsLeftForTheSessionManagerToBringBack) {
  using Targets = std::vector<std::pair<std::string, std::string>>;
  const std::string onIt = std::to_string(kOrvellaMicSerial);
  const std::string followLine =
      "left \"pw-record\" (stream 40) to follow the default microphone, as it did onto \"Orvella Mic\"";
  struct Case {
    const char* name;
    std::string wanted;  // its own target
    Targets onSource;    // the metadata's targets for it while it read the source
    bool follows;        // what the record says
    Targets restarted;   // the metadata's targets for it when the host starts again
    std::string left;    // the line when it is not moved
  };
  // `follows` is the followsDefault mark expected in the record after the first run. Cases with an
  // empty `left` expect a move to the new serial 131 instead of a line.
  const Case cases[] = {
      {"no target anywhere", "", {}, true, {}, followLine},
      {"the session manager's mark to follow the default", "", {{"target.node", "-1"}}, true, {{"target.node", "-1"}},
       followLine},
      {"a PulseAudio client's move to the default", "", {{"target.object", "-1"}}, true, {{"target.object", "-1"}},
       followLine},
      {"... over a target.node", "", {{"target.node", std::to_string(kOrvellaMic)}, {"target.object", "-1"}}, true,
       {{"target.node", std::to_string(kOrvellaMic)}, {"target.object", "-1"}}, followLine},
      {"it asked for the source, which was the default (the session manager's mark)", kUID, {{"target.node", "-1"}},
       true, {{"target.node", "-1"}}, followLine},
      {"no target anywhere; a PulseAudio client's move to the default while the host was away", "", {}, true,
       {{"target.object", "-1"}}, followLine},
      {"no target anywhere; moved to the microphone by hand while the host was away", "", {}, true,
       {{"target.object", std::to_string(kRawMicSerial)}},
       "left \"pw-record\" (stream 40) on \"Raw Mic\", where it was moved by hand"},
      {"it asked for the source by name (the session manager's mark came when it fell back)", kUID, {}, false,
       {{"target.node", "-1"}}, ""},
      {"put on it by hand", "", {{"target.object", onIt}}, false, {{"target.object", onIt}}, ""},
      {"put on it by hand by its id", "", {{"target.node", std::to_string(kOrvellaMic)}}, false,
       {{"target.node", std::to_string(kOrvellaMic)}}, ""},
      {"moved back by the host before (target.object counts before target.node)", "",
       {{"target.object", onIt}, {"target.node", "-1"}}, false, {{"target.object", onIt}, {"target.node", "-1"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReaders first;
    addSession(first);
    addOrvellaMic(first);
    addRecorder(first, c.wanted);
    // Targets are applied before the link, so they are in place when the stream is seen on the
    // source.
    for (const auto& [key, value] : c.onSource) first.targetChanged(kRecorder, key, value);
    link(first, 50, kOrvellaMic);
    EXPECT_TRUE(first.decide().moves.empty());
    // The mark must survive the record's text form, not only live in memory.
    const auto record = SourceReaders::parseRecord(SourceReaders::recordText(first.record()));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].followsDefault, c.follows);

    // Killed; the session manager put the stream on the microphone; the host starts again and its
    // source appears under a new serial.
    SourceReaders restarted(record);
    // Given before addSession(), so before targetsComplete(). They form the metadata's first
    // answer, not a change of what is remembered.
    for (const auto& [key, value] : c.restarted) restarted.targetChanged(kRecorder, key, value);
    addSession(restarted);
    addRecorder(restarted, c.wanted);
    link(restarted, 52, kRawMic);
    // The recorder is present, so its record entry stays.
    restarted.synced();
    addOrvellaMic(restarted, 31, 131);
    const auto d = restarted.decide();
    if (c.left.empty()) {
      ASSERT_EQ(d.moves.size(), 1u);
      EXPECT_EQ(d.moves[0].targetSerial, 131u);
      EXPECT_TRUE(d.lines.empty());
      continue;
    }
    // A follower, or a stream moved away while the host was gone, is left with its line.
    EXPECT_TRUE(d.moves.empty()) << d.moves.front().line;
    EXPECT_EQ(d.lines, std::vector<std::string>{c.left});
    // The session manager brings it back (the source is the default again): a reader again, which
    // still follows the default.
    unlink(restarted, 52);
    // The session manager links it to the new source 31, where it reads again.
    link(restarted, 54, 31);
    EXPECT_TRUE(restarted.decide().moves.empty());
    const auto again = restarted.record();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].away);
    const bool movedByHand = c.restarted == Targets{{"target.object", std::to_string(kRawMicSerial)}};
    // The mark is false only in the case whose target.object still names the raw microphone's
    // serial, since that target stands while it reads the source.
    EXPECT_EQ(again[0].followsDefault, !movedByHand);
  }
}

// Targets read afresh (a binding made anew, where the old one stopped hearing changes) replace
// those told where they differ, as the changes would have: a value changed, a key gone (or empty),
// a key new; the same targets again change nothing.
TEST(SourceReaders, TargetsReadAfreshReplaceThoseToldWhereTheyDiffer) {
  SourceReaders r;
  addSession(r);
  addOrvellaMic(r);
  addRecorder(r, "");
  link(r, 50, kOrvellaMic);
  // Given after the link: the user's by-hand placement, so it does not follow the default to start
  // with.
  r.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));  // put on it by hand
  // Runs decide() before reading record(), then reports the followsDefault mark of the single
  // reader.
  const auto follows = [&] {
    r.decide();
    const auto record = r.record();
    return record.size() == 1 && record[0].followsDefault;
  };
  ASSERT_FALSE(follows());
  struct Step {
    const char* name;
    SourceReaders::Targets fresh;
    bool changed, follows;
  };
  // The steps run in order on the same object. Each fresh set is compared with what the step
  // before left.
  const Step steps[] = {
      {"a value changed (a PulseAudio client's move to the default)", {{kRecorder, {{"target.object", "-1"}}}}, true, true},
      {"the same again", {{kRecorder, {{"target.object", "-1"}}}}, false, true},
      {"a key gone, another new (the session manager's mark)", {{kRecorder, {{"target.node", "-1"}}}}, true, true},
      {"a key new that counts first", {{kRecorder, {{"target.node", "-1"}, {"target.object", std::to_string(kOrvellaMicSerial)}}}},
       true, false},
      {"a key read empty counts as gone", {{kRecorder, {{"target.node", "-1"}, {"target.object", ""}}}}, true, true},
      {"every target gone", {}, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // replaceTargets() returns true only when some target differed from those told.
    EXPECT_EQ(r.replaceTargets(step.fresh), step.changed);
    EXPECT_EQ(follows(), step.follows);
  }
}

TEST(SourceReaders, ANewStreamUnderTheIdOfOneThatEndedIsDecidedAfresh) {
  SourceReaders readers;
  addSession(readers);
  addOrvellaMic(readers);
  addRecorder(readers, kUID);
  link(readers, 50, kRawMic);
  // The first stream with id 40 is moved to the source with serial 130.
  ASSERT_EQ(readers.decide().moves.size(), 1u);
  unlink(readers, 50);
  readers.removed(kRecorder);
  // PipeWire gives the next node the free id; its serial is new.
  addRecorder(readers, kUID, "parec", kRecorder, kRecorderSerial + 1);
  link(readers, 52, kRawMic);
  const auto d = readers.decide();
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0].stream, kRecorder);
}

TEST(SourceReaders, AMoveHasTheSessionManagerRememberWhatItDidBeforeForTheStreamsKind) {
  // Added through addRecorder(), so it has the same kind (kKind) as the recorder under test.
  constexpr std::uint32_t kOtherRecorder = 41;
  using Writes = std::vector<std::pair<std::string, std::string>>;
  const std::string moveThere = std::to_string(kOrvellaMicSerial);
  struct Case {
    const char* name;
    SourceReaders::Remembered atStart;  // from the session manager's state file
    std::function<void(SourceReaders&)> arrange;
    Writes writes;
  };
  // The second write names the id of the node remembered for the kind. A remembered microphone
  // that is not in the session (usb-mic) has no id, so it gives -1.
  const Case cases[] = {
      {"nothing remembered", {}, [](SourceReaders&) {}, {{"target.object", moveThere}, {"target.node", "-1"}}},
      {"the microphone, from the state file", {{kKind, "raw-mic"}}, [](SourceReaders&) {},
       {{"target.object", moveThere}, {"target.node", std::to_string(kRawMic)}}},
      {"another kind's target only", {{"Input/Audio:media.role:Phone", "raw-mic"}}, [](SourceReaders&) {},
       {{"target.object", moveThere}, {"target.node", "-1"}}},
      {"a microphone that is not there (it cannot be named)", {{kKind, "usb-mic"}}, [](SourceReaders&) {},
       {{"target.object", moveThere}, {"target.node", "-1"}}},
      {"another stream of its kind moved to the microphone meanwhile", {},
       [](SourceReaders& r) {
         addRecorder(r, "", "arecord", kOtherRecorder, 141);
         // A target given after completion is learnt as what is remembered for the kind: raw-mic,
         // written as its id "20".
         r.targetChanged(kOtherRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       {{"target.object", moveThere}, {"target.node", std::to_string(kRawMic)}}},
      {"... by the microphone's id", {},
       [](SourceReaders& r) {
         addRecorder(r, "", "arecord", kOtherRecorder, 141);
         r.targetChanged(kOtherRecorder, "target.node", std::to_string(kRawMic));
       },
       {{"target.object", moveThere}, {"target.node", std::to_string(kRawMic)}}},
      {"another stream of its kind made to follow the default (forgets the microphone)", {{kKind, "raw-mic"}},
       [](SourceReaders& r) {
         addRecorder(r, "", "arecord", kOtherRecorder, 141);
         // A target.node of -1 for a stream of the kind erases the remembered target.
         r.targetChanged(kOtherRecorder, "target.node", "-1");
       },
       {{"target.object", moveThere}, {"target.node", "-1"}}},
      {"another stream's target removed (forgets the microphone)", {{kKind, "raw-mic"}},
       [](SourceReaders& r) {
         addRecorder(r, "", "arecord", kOtherRecorder, 141);
         // Removing the other stream's target also erases it.
         r.targetChanged(kOtherRecorder, "target.object", "");
       },
       {{"target.object", moveThere}, {"target.node", "-1"}}},
      {"the stream itself follows the default already (the same value would be no change)", {},
       [](SourceReaders& r) { r.targetChanged(kRecorder, "target.node", "-1"); },
       {{"target.object", moveThere}, {"target.node", ""}, {"target.node", "-1"}}},
      {"the stream's target.node names the remembered microphone already (its target.object, which counts, is gone)",
       {{kKind, "raw-mic"}},
       [](SourceReaders& r) {
         // The stream's target.object names a gone node (999), and its target.node already holds
         // the raw microphone's id 20. So target.node is emptied and written with 20 again.
         r.targetChanged(kRecorder, "target.object", "999");
         r.targetChanged(kRecorder, "target.node", std::to_string(kRawMic));
       },
       {{"target.object", moveThere}, {"target.node", ""}, {"target.node", std::to_string(kRawMic)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReaders readers({}, c.atStart);
    addSession(readers);
    addOrvellaMic(readers);
    addRecorder(readers, kUID);
    readers.targetsComplete();
    c.arrange(readers);
    link(readers, 50, kRawMic);
    // Taken after `arrange`, so it includes what was learnt from the other stream's targets.
    const auto before = readers.remembered();
    const auto d = readers.decide();
    ASSERT_EQ(d.moves.size(), 1u);
    EXPECT_EQ(d.moves[0].writes, c.writes);
    // The session manager hears each write that changes something: it ends up remembering what it
    // did before (but a microphone it cannot be told of).
    for (std::size_t i = 0; i < d.moves[0].writes.size(); ++i) {
      readers.targetChanged(kRecorder, d.moves[0].writes[i].first, d.moves[0].writes[i].second);
      if (i == 0) {
        // target.object alone makes the session manager remember the source's node.name for the
        // kind.
        EXPECT_EQ(readers.remembered().at(kKind), kUID) << "what it makes of the move alone";
      }
    }
    auto expected = before;
    // When the last write is -1, the kind ends up with nothing remembered. That is how usb-mic is
    // lost: a microphone that cannot be named cannot be restored.
    if (c.writes.back().second == "-1") expected.erase(kKind);
    EXPECT_EQ(readers.remembered(), expected);
  }
}

// When the session manager's state file could not be read, what it remembers for a kind is known only
// from targets given to streams of that kind since (as it remembers them): a stream of a kind not
// known so is left where it is, since its move would change what is remembered for the kind.
TEST(SourceReaders, AMoveNeverChangesWhatTheSessionManagerRemembersUnlessThatIsKnown) {
  constexpr std::uint32_t kOtherRecorder = 41;
  using Writes = std::vector<std::pair<std::string, std::string>>;
  const std::string moveThere = std::to_string(kOrvellaMicSerial);
  const std::string leftLine =
      "left \"pw-record\" (stream 40) on \"Raw Mic\", not moved to \"Orvella Mic\": that would change what "
      "WirePlumber remembers for Input/Audio:media.role:Music, which could not be read";
  // A stream of the same kind (kKind), whose targets teach what is remembered for it.
  auto otherOfItsKind = [](SourceReaders& r) { addRecorder(r, "", "arecord", kOtherRecorder, 141); };
  struct Case {
    const char* name;
    std::optional<SourceReaders::Remembered> atStart;
    std::function<void(SourceReaders&)> before;  // before the metadata's first answer is complete
    std::function<void(SourceReaders&)> arrange;
    Writes writes;     // empty: not moved
    std::string left;  // the line then
  };
  const auto nothing = [](SourceReaders&) {};
  // `before` runs ahead of addSession(), while the targets are still incomplete. `arrange` runs
  // after, once they are complete.
  const Case cases[] = {
      {"the state file read (control)", SourceReaders::Remembered{}, nothing, nothing,
       {{"target.object", moveThere}, {"target.node", "-1"}}, ""},
      {"not read", std::nullopt, nothing, nothing, {}, leftLine},
      {"not read; another stream of its kind given the microphone since", std::nullopt, nothing,
       [&](SourceReaders& r) {
         otherOfItsKind(r);
         // Given after completion, so the kind's remembered target becomes known (raw-mic), and
         // the move may restore it.
         r.targetChanged(kOtherRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       {{"target.object", moveThere}, {"target.node", std::to_string(kRawMic)}}, ""},
      {"not read; another stream of its kind made to follow the default since (forgotten)", std::nullopt, nothing,
       [&](SourceReaders& r) {
         otherOfItsKind(r);
         // Known to be nothing after this, so the move writes -1.
         r.targetChanged(kOtherRecorder, "target.node", "-1");
       },
       {{"target.object", moveThere}, {"target.node", "-1"}}, ""},
      {"not read; a stream of another kind given the microphone since", std::nullopt, nothing,
       [](SourceReaders& r) {
         r.nodeAdded(kOtherRecorder, node(141, "arecord", "", "Stream/Input/Audio", kRecorderClient));
         // Its key is another kind (Phone). It teaches nothing about the Music kind, so the
         // recorder is still left.
         r.streamProperties(kOtherRecorder, {4243, "arecord", "", "Input/Audio:media.role:Phone"});
         r.targetChanged(kOtherRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       {}, leftLine},
      {"not read; a target of its kind the metadata held before (no change of what is remembered)", std::nullopt,
       [&](SourceReaders& r) {
         // Added here because addSession() has not run yet, so the serial given next can name an
         // existing node.
         r.nodeAdded(kRawMic, node(kRawMicSerial, "raw-mic", "Raw Mic", "Audio/Source", kOtherClient));
         otherOfItsKind(r);
         // Told before completion, so it is an old target held by the metadata, not a change of
         // what is remembered. The kind stays unknown.
         r.targetChanged(kOtherRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       nothing, {}, leftLine},
      {"not read; the stream is of no kind (remembered nowhere)", std::nullopt, nothing,
       [](SourceReaders& r) { r.streamProperties(kRecorder, {4242, "pw-record", kUID, ""}); },
       {{"target.object", moveThere}, {"target.node", "-1"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReaders readers({}, c.atStart);
    c.before(readers);
    addSession(readers);
    addOrvellaMic(readers);
    addRecorder(readers, kUID);
    c.arrange(readers);
    link(readers, 50, kRawMic);
    const auto before = readers.remembered();
    const auto d = readers.decide();
    if (c.writes.empty()) {
      EXPECT_TRUE(d.moves.empty()) << d.moves.front().line;
      EXPECT_EQ(d.lines, std::vector<std::string>{c.left});
      // Nothing is learnt or changed when the stream is left.
      EXPECT_EQ(readers.remembered(), before);
      // The line is logged in the first decide() only.
      EXPECT_TRUE(readers.decide().lines.empty()) << "said once";
    } else {
      ASSERT_EQ(d.moves.size(), 1u);
      EXPECT_EQ(d.moves[0].writes, c.writes);
      EXPECT_TRUE(d.lines.empty());
    }
  }

  // A reader brought back is left alike, and the line says so.
  SourceReaders readers({kRecorded}, std::nullopt);
  addSession(readers);
  addOrvellaMic(readers);
  addRecorder(readers, "");
  link(readers, 50, kRawMic);
  const auto d = readers.decide();
  EXPECT_TRUE(d.moves.empty());
  EXPECT_EQ(d.lines, std::vector<std::string>{
                         "left \"pw-record\" (stream 40) on \"Raw Mic\", not moved back to \"Orvella Mic\": that "
                         "would change what WirePlumber remembers for Input/Audio:media.role:Music, which could not be read"});
  // It stays a reader in the record, so a later run that can read the state file may bring it
  // back.
  EXPECT_EQ(readers.record(), std::vector<SourceReaders::Reader>{kRecorded}) << "brought back after the next restart";
}

TEST(SourceReaders, TargetsTheMetadataHeldBeforeAreNotTakenForChangesOfWhatIsRemembered) {
  // Raw-mic is remembered for the Music kind from the state file.
  SourceReaders readers({}, SourceReaders::Remembered{{kKind, "raw-mic"}});
  addSession(readers);
  addOrvellaMic(readers);
  addRecorder(readers, "");
  // The metadata bound (anew): its first answer holds targets given long ago, in no particular order.
  readers.forgetTargets();
  readers.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));
  // A target in the first answer leaves what is remembered as it was.
  EXPECT_EQ(readers.remembered().at(kKind), "raw-mic");
  readers.targetsComplete();
  // The same value told again, now after completion, is taken as a change, and what is remembered
  // becomes the source's node.name.
  readers.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));
  EXPECT_EQ(readers.remembered().at(kKind), kUID) << "a change after that is";
}

TEST(SourceReaders, TheSessionManagersKeyForAStreamIsItsFirstIdentifyingProperty) {
  struct Case {
    std::map<std::string, std::string> properties;
    std::string key;
  };
  // Order of precedence: media.role, application.id, application.name, media.name, node.name. With
  // none present the key is empty.
  const Case cases[] = {
      {{{"media.role", "Music"}, {"application.name", "pw-record"}, {"node.name", "pw-record"}},
       "Input/Audio:media.role:Music"},
      {{{"application.id", "org.example.Recorder"}, {"application.name", "Recorder"}},
       "Input/Audio:application.id:org.example.Recorder"},
      {{{"application.name", "parec"}, {"media.name", "record"}}, "Input/Audio:application.name:parec"},
      {{{"media.name", "record"}, {"node.name", "n"}}, "Input/Audio:media.name:record"},
      {{{"node.name", "n"}}, "Input/Audio:node.name:n"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(SourceReaders::rememberedKey("Stream/Input/Audio",
                                           [&](const char* key) {
                                             // An absent property reads as an empty string, so an
                                             // absent property and an empty one count alike.
                                             auto it = c.properties.find(key);
                                             return it == c.properties.end() ? std::string() : it->second;
                                           }),
              c.key);
  }
}

TEST(SourceReaders, ARestartedHostBringsBackTheReadersItRecorded) {
  std::string file;
  {
    SourceReaders first;
    addSession(first);
    addOrvellaMic(first);
    addRecorder(first, "");
    // A by-hand placement, so the record holds a reader that does not follow the default.
    first.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));  // put there by hand
    link(first, 50, kOrvellaMic);
    // decide() runs before record(), so the link to the source is taken into account.
    first.decide();
    file = SourceReaders::recordText(first.record());
  }  // killed: the record is what it wrote last
  SourceReaders second(SourceReaders::parseRecord(file));
  addSession(second);
  addRecorder(second, "");
  // Read against the record's serial 140, pid 4242 and name "pw-record".
  link(second, 54, kRawMic);  // the session manager moved it meanwhile
  second.synced();
  // The source has not appeared yet, so there is nothing to move to.
  EXPECT_TRUE(second.decide().moves.empty()) << "not before the source is there";
  addOrvellaMic(second, 31, 131);
  const auto d = second.decide();
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0].stream, kRecorder);
  EXPECT_EQ(d.moves[0].targetSerial, 131u);
}

TEST(SourceReaders, StreamsThatEndedLeaveTheRecord) {
  struct Case {
    const char* name;
    std::function<void(SourceReaders&)> act;
    std::size_t kept;
  };
  const Case cases[] = {
      {"still there when the host has seen the session (control)", [](SourceReaders& r) { r.synced(); }, 1},
      {"not there when the host has seen the session",
       [](SourceReaders& r) {
         // Gone before synced(), which then finds it absent.
         r.removed(kRecorder);
         r.synced();
       },
       0},
      {"ends while the host runs", [](SourceReaders& r) { r.removed(kRecorder); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReaders readers({kRecorded});
    addSession(readers);
    addRecorder(readers, "");
    link(readers, 54, kRawMic);
    c.act(readers);
    EXPECT_EQ(readers.record().size(), c.kept);
  }
}

TEST(SourceReaders, TheRecordReadsBackWhatWasWrittenAndSkipsWhatItCannotCarry) {
  // A tab inside a name reads back whole. A newline does not, so that entry is left out of the
  // text.
  const std::vector<SourceReaders::Reader> written{
      {140, 4242, "pw-record", kUID},
      {7, 0, "Chromium input\twith a tab", kUID},
      {9, 5, "away", kUID, true},
      {10, 6, "default", kUID, false, true},
      {11, 7, "away and default", kUID, true, true},
      {8, 1, "two\nlines", kUID},  // left out: it could not be read back
  };
  const std::string text = SourceReaders::recordText(written);
  // Five entries come back, all equal to what was written, including both flags in every
  // combination.
  EXPECT_EQ(SourceReaders::parseRecord(text),
            (std::vector<SourceReaders::Reader>{written[0], written[1], written[2], written[3], written[4]}));

  struct Case {
    const char* name;
    std::string text;
    std::size_t readers;
  };
  // A line holds serial, pid, source and name, separated by tabs. Optional marks come first,
  // "away" before "default". Anything else, or an empty source, is skipped.
  const Case cases[] = {
      {"a reader", "140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 1},
      {"a comment and an empty line", "# readers\n\n", 0},
      {"too few fields", "140\t4242\tOrvellaMicDevice_UID\n", 0},
      {"a serial that is no number", "x140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 0},
      {"a negative process", "140\t-1\tOrvellaMicDevice_UID\tpw-record\n", 0},
      {"no source", "140\t4242\t\tpw-record\n", 0},
      {"no final newline", "140\t4242\tOrvellaMicDevice_UID\tpw-record", 1},
      {"moved away", "away\t140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 1},
      {"moved away, too few fields", "away\t140\t4242\tOrvellaMicDevice_UID\n", 0},
      {"followed the default", "default\t140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 1},
      {"moved away, and followed the default before", "away\tdefault\t140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 1},
      {"the marks the other way round", "default\taway\t140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the number of readers read is checked for each text.
    EXPECT_EQ(SourceReaders::parseRecord(c.text).size(), c.readers);
  }
}

}  // namespace
}  // namespace orvella::audioserver
