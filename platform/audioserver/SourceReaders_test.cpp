// Which capture streams are moved to the host's source and when: a small session (the user's
// microphone, "Orvella Mic" published by our own client, one recorder) arranged case by case, and
// the record of readers that outlives the host.
#include "platform/audioserver/SourceReaders.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvella::audioserver {
namespace {

constexpr std::uint32_t kOurClient = 10, kOtherClient = 11, kRecorderClient = 12;
constexpr std::uint32_t kRawMic = 20, kOrvellaMic = 30, kRecorder = 40;
constexpr std::uint64_t kRawMicSerial = 120, kOrvellaMicSerial = 130, kRecorderSerial = 140;
const std::string kUID = "OrvellaMicDevice_UID";

SourceReaders::Node node(std::uint64_t serial, std::string name, std::string description, std::string mediaClass,
                         std::uint32_t client) {
  return {serial, std::move(name), std::move(description), std::move(mediaClass), client};
}

// The session's clients and the user's microphone.
void addSession(SourceReaders& r) {
  r.clientAdded(kOurClient, true);
  r.clientAdded(kOtherClient, false);
  r.clientAdded(kRecorderClient, false);
  r.nodeAdded(kRawMic, node(kRawMicSerial, "raw-mic", "Raw Mic", "Audio/Source", kOtherClient));
}
void addOrvellaMic(SourceReaders& r, std::uint32_t id = kOrvellaMic, std::uint64_t serial = kOrvellaMicSerial) {
  r.nodeAdded(id, node(serial, kUID, "Orvella Mic", "Audio/Source", kOurClient));
}
void addRecorder(SourceReaders& r, const std::string& wanted, std::string name = "pw-record") {
  r.nodeAdded(kRecorder, node(kRecorderSerial, std::move(name), "", "Stream/Input/Audio", kRecorderClient));
  r.streamProperties(kRecorder, {4242, "pw-record", wanted});
}
// Both channels' links, as PipeWire makes them.
void link(SourceReaders& r, std::uint32_t firstLink, std::uint32_t from, std::uint32_t to = kRecorder) {
  r.linkAdded(firstLink, from, to);
  r.linkAdded(firstLink + 1, from, to);
}
void unlink(SourceReaders& r, std::uint32_t firstLink) {
  r.removed(firstLink);
  r.removed(firstLink + 1);
}

const SourceReaders::Reader kRecorded{kRecorderSerial, 4242, "pw-record", kUID};

TEST(SourceReaders, MovesAStreamToTheSourceOnlyWhenItBelongsThereAndWasPlacedElsewhere) {
  struct Case {
    const char* name;
    std::vector<SourceReaders::Reader> recorded;
    std::function<void(SourceReaders&)> arrange;
    std::string moved;  // the log line of the one move; empty: no move
    std::string left;   // the log line of a stream left alone on purpose
    std::vector<SourceReaders::Reader> record;
    std::uint64_t target = kOrvellaMicSerial;  // the serial the move names
  };
  const std::string askedLine =
      "moved \"pw-record\" (stream 40) from \"Raw Mic\" to \"Orvella Mic\": it asked for OrvellaMicDevice_UID";
  const std::string backLine =
      "moved \"pw-record\" (stream 40) from \"Raw Mic\" back to \"Orvella Mic\": it read it before it went away";
  const std::string leftLine = "left \"pw-record\" (stream 40) on \"Raw Mic\", where it was moved by hand";
  const Case cases[] = {
      {"it asked for the source by name and was linked to the default microphone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
       },
       askedLine, "", {}},
      {"it asked for it, and the session manager made it follow the default", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         r.targetChanged(kRecorder, "target.node", "-1");
       },
       askedLine, "", {}},
      {"it asked for it; its target is a node that is gone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
         r.targetChanged(kRecorder, "target.object", "999");
       },
       askedLine, "", {}},
      {"it asked for it but is not linked anywhere yet", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
       },
       "", "", {}},
      {"it asked for it and is on it", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, kUID);
         link(r, 50, kOrvellaMic);
       },
       "", "", {kRecorded}},
      {"it asked for another microphone", {},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, "raw-mic");
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"it asked for it, which is not there", {},
       [](SourceReaders& r) {
         addRecorder(r, kUID);
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"it asked for a node of that name that another client made", {},
       [](SourceReaders& r) {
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
         r.targetChanged(kRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       "", leftLine, {}},
      {"it read the source when it went away", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
       },
       backLine, "", {kRecorded}},
      {"the source it read is back under a new serial; its target names the old one", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r, 31, 131);
         addRecorder(r, "");
         link(r, 50, kRawMic);
         r.targetChanged(kRecorder, "target.object", std::to_string(kOrvellaMicSerial));
         r.targetChanged(kRecorder, "target.node", std::to_string(kRawMic));  // an id since reused
       },
       backLine, "", {kRecorded}, 131},
      {"it read the source, and the user moved it to the microphone while the source was away", {kRecorded},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
         r.targetChanged(kRecorder, "target.object", std::to_string(kRawMicSerial));
       },
       "", leftLine, {}},
      {"the record's serial is another stream's (an earlier session's)", {{kRecorderSerial, 4242, "parec", kUID}},
       [](SourceReaders& r) {
         addOrvellaMic(r);
         addRecorder(r, "");
         link(r, 50, kRawMic);
       },
       "", "", {}},
      {"the record's serial is a stream of another process", {{kRecorderSerial, 777, "pw-record", kUID}},
       [](SourceReaders& r) {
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
      EXPECT_TRUE(d.moves.empty()) << d.moves.front().line;
    } else {
      ASSERT_EQ(d.moves.size(), 1u);
      EXPECT_EQ(d.moves[0].stream, kRecorder);
      EXPECT_EQ(d.moves[0].targetSerial, c.target);
      EXPECT_EQ(d.moves[0].line, c.moved);
    }
    EXPECT_EQ(d.lines, c.left.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.left});
    EXPECT_EQ(readers.record(), c.record);
  }
}

TEST(SourceReaders, AStreamIsMovedOncePerAppearanceOfTheSource) {
  SourceReaders readers;
  addSession(readers);
  addRecorder(readers, kUID);
  link(readers, 50, kRawMic);
  addOrvellaMic(readers);
  EXPECT_EQ(readers.decide().moves.size(), 1u);
  EXPECT_TRUE(readers.decide().moves.empty()) << "asked once, however long the session manager takes";

  // The session manager moves it; the source goes away (its host ended) and the stream falls
  // back to the microphone; the host is back with a new node.
  unlink(readers, 50);
  link(readers, 52, kOrvellaMic);
  EXPECT_TRUE(readers.decide().moves.empty());
  unlink(readers, 52);
  readers.removed(kOrvellaMic);
  link(readers, 54, kRawMic);
  EXPECT_TRUE(readers.decide().moves.empty()) << "nothing to move it to";
  EXPECT_EQ(readers.record(), std::vector<SourceReaders::Reader>{kRecorded}) << "kept while the source is away";
  addOrvellaMic(readers, 31, 131);
  const auto d = readers.decide();
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0].targetSerial, 131u);
}

TEST(SourceReaders, AStreamMovedAwayFromTheSourceStaysAwayAndIsForgotten) {
  for (const std::string wanted : {"", "OrvellaMicDevice_UID"}) {
    SCOPED_TRACE("its own target: \"" + wanted + "\"");
    SourceReaders readers;
    addSession(readers);
    addOrvellaMic(readers);
    addRecorder(readers, wanted);
    link(readers, 50, kOrvellaMic);
    EXPECT_TRUE(readers.decide().moves.empty());
    EXPECT_EQ(readers.record().size(), 1u);
    unlink(readers, 50);
    link(readers, 52, kRawMic);  // by pw-link, or a volume control the metadata does not show
    EXPECT_TRUE(readers.decide().moves.empty());
    EXPECT_TRUE(readers.decide().moves.empty()) << "not later either";
    EXPECT_TRUE(readers.record().empty());
  }
}

TEST(SourceReaders, ARestartedHostBringsBackTheReadersItRecorded) {
  std::string file;
  {
    SourceReaders first;
    addSession(first);
    addOrvellaMic(first);
    addRecorder(first, "");
    link(first, 50, kOrvellaMic);
    first.decide();
    file = SourceReaders::recordText(first.record());
  }  // killed: the record is what it wrote last
  SourceReaders second(SourceReaders::parseRecord(file));
  addSession(second);
  addRecorder(second, "");
  link(second, 54, kRawMic);  // the session manager moved it meanwhile
  second.synced();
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
  const std::vector<SourceReaders::Reader> written{
      {140, 4242, "pw-record", kUID},
      {7, 0, "Chromium input\twith a tab", kUID},
      {8, 1, "two\nlines", kUID},  // left out: it could not be read back
  };
  const std::string text = SourceReaders::recordText(written);
  EXPECT_EQ(SourceReaders::parseRecord(text), (std::vector<SourceReaders::Reader>{written[0], written[1]}));

  struct Case {
    const char* name;
    std::string text;
    std::size_t readers;
  };
  const Case cases[] = {
      {"a reader", "140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 1},
      {"a comment and an empty line", "# readers\n\n", 0},
      {"too few fields", "140\t4242\tOrvellaMicDevice_UID\n", 0},
      {"a serial that is no number", "x140\t4242\tOrvellaMicDevice_UID\tpw-record\n", 0},
      {"a negative process", "140\t-1\tOrvellaMicDevice_UID\tpw-record\n", 0},
      {"no source", "140\t4242\t\tpw-record\n", 0},
      {"no final newline", "140\t4242\tOrvellaMicDevice_UID\tpw-record", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SourceReaders::parseRecord(c.text).size(), c.readers);
  }
}

}  // namespace
}  // namespace orvella::audioserver
