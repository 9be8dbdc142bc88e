#pragma once
// Which capture streams of the session belong on one of the host's sources ("Orvella Mic") and are
// not on it: the decisions of SourceReaderMover, apart from PipeWire so that they can be tested
// case by case.
//
// The session manager (WirePlumber) links a stream that asked for a source by name before that
// source existed (`pw-record --target OrvellaMicDevice_UID`, `parec -d ...`: the stream's own
// "target.object" or "node.target") to the default microphone, and then marks it to follow the
// default for good; and it moves the streams reading a source that goes away (the host killed or
// restarted) to the default microphone, where they stay. Both kinds are moved to the source once
// it is there:
//  - a stream whose own target names the source;
//  - a stream that read the source before it went away: such streams are kept in a record that
//    outlives the host (its owner writes it to a file whenever it changes), identified by their
//    node's object.serial (a session never reuses one), process id and node name.
// A stream is moved only once it has been placed elsewhere (linked to another node), at most once
// per appearance of the source, and never against a choice the user made: a stream the user moved
// away from the source, or whose session-manager target names another existing node, stays where
// it is.
//
// Threads: one at a time (the owner's PipeWire loop thread); plain values.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvella::audioserver {

class SourceReaders {
 public:
  static constexpr const char* kSourceClass = "Audio/Source";
  static constexpr const char* kCaptureStreamClass = "Stream/Input/Audio";

  // One stream that read one of the sources: what is kept between runs of the host.
  struct Reader {
    std::uint64_t serial = 0;  // its node's object.serial
    std::uint32_t pid = 0;     // its process; 0 when not known
    std::string name;          // its node.name
    std::string source;        // the node.name of the source it read
    bool operator==(const Reader&) const = default;
  };

  // A node of the session, from its registry entry.
  struct Node {
    std::uint64_t serial = 0;
    std::string name;         // node.name
    std::string description;  // node.description (else node.name): what the log calls it
    std::string mediaClass;
    std::uint32_t client = 0;  // the id of the client that made it
  };

  // What a capture stream's own properties say.
  struct StreamProperties {
    std::uint32_t pid = 0;      // application.process.id
    std::string application;    // application.name: what the log calls it
    std::string wanted;         // target.object, else node.target: the node it asked for
  };

  // A request to the session manager: the stream `stream` to the node of serial `targetSerial`.
  struct Move {
    std::uint32_t stream = 0;
    std::uint64_t targetSerial = 0;
    std::string line;  // what the log says
    bool operator==(const Move&) const = default;
  };
  struct Decisions {
    std::vector<Move> moves;
    std::vector<std::string> lines;  // streams left where the user put them
  };

  explicit SourceReaders(std::vector<Reader> recorded = {});

  // The registry. A client of our own process makes the sources: its Audio/Source nodes.
  void clientAdded(std::uint32_t id, bool ours);
  void nodeAdded(std::uint32_t id, Node node);
  // A capture stream's properties (again whenever they change).
  void streamProperties(std::uint32_t id, StreamProperties properties);
  // A client, node or link went.
  void removed(std::uint32_t id);
  void linkAdded(std::uint32_t id, std::uint32_t outputNode, std::uint32_t inputNode);
  // The session manager's target for a stream: key "target.object" (a serial) or "target.node"
  // (an id); an empty value removes it, an empty key removes all of the stream's.
  void targetChanged(std::uint32_t stream, const std::string& key, const std::string& value);
  // The session manager's targets are gone (its metadata went; a new one tells them again).
  void forgetTargets();
  // Everything in the session when the owner started has been seen: recorded streams that are not
  // there have ended.
  void synced();

  // The moves to ask for now (each only once) and what to log besides.
  Decisions decide();
  // The streams reading a source now, and those kept for a source that is not there (or that
  // have not been moved back yet).
  std::vector<Reader> record() const;

  static std::string recordText(const std::vector<Reader>& readers);
  // Lines that do not read as a reader are left out.
  static std::vector<Reader> parseRecord(const std::string& text);

 private:
  struct Kept {
    Reader reader;
    std::uint64_t seenOn = 0;  // the serial of the source it was last seen linked to
  };
  struct KnownNode {
    Node node;
    std::optional<StreamProperties> stream;  // capture streams, once their properties arrived
  };

  bool isSource(const KnownNode& n) const;
  std::optional<std::uint32_t> sourceNamed(const std::string& name) const;
  std::string describe(std::uint32_t id) const;
  // The record's entry for a capture stream; an entry of its serial that belongs to another
  // stream (a serial of an earlier session) goes.
  std::vector<Kept>::iterator keptFor(std::uint32_t stream);
  // Another existing node than `source` that the user chose for the stream.
  std::optional<std::uint32_t> chosenElsewhere(std::uint32_t stream, std::uint32_t source) const;

  std::set<std::uint32_t> ownClients_;
  std::map<std::uint32_t, KnownNode> nodes_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links_;  // id -> (output node, input node)
  std::map<std::uint32_t, std::map<std::string, std::string>> targets_;   // stream -> key -> value
  std::vector<Kept> kept_;
  // (stream, source serial): streams decided for that appearance of the source.
  std::set<std::pair<std::uint32_t, std::uint64_t>> handled_;
  bool synced_ = false;
};

}  // namespace orvella::audioserver
