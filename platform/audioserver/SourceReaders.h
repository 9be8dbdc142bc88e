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
// per appearance of the source, and never against a choice the user made. The user's choices:
//  - a stream seen on the source that is then linked elsewhere while the source is still there
//    (a volume control, pactl, pw-metadata, pw-link, a change of the default it follows);
//  - a session-manager target that names another existing node ("target.object" by serial or by
//    name, else "target.node" by id), or "target.object" -1: what PipeWire's PulseAudio server
//    writes for a move to the default device (the session manager itself only ever writes
//    "target.node", and its -1 there means "it asked for something that was not there").
// Such a stream is kept as moved away, in the record too, and stays where it is, across restarts of
// the host, until it is on the source again.
// A reader that followed the default microphone onto the source (no target of its own, nor in the
// session manager's metadata, or -1 there: the user's "follow the default") is not moved: the
// session manager itself brings it back when the source is the default again, and a move would
// make it a fixed choice of the source, which a later change of the default no longer moves.
//
// The session manager remembers every target a stream is given (a move) for all streams of the
// same kind: the first of media.role, application.id, application.name, media.name and node.name,
// so that every later recorder of that media role (or application) would be sent to the source
// after one move. This keeps a copy of what it remembers for capture streams (read from its state
// file at the start, then followed through the targets it is given), and every move comes with
// the value that makes it remember what it did before (Move::writes). When the state file could
// not be read, what it remembers for a kind is known only once a target of that kind was given
// meanwhile: a stream of another kind is not moved (a move would change, or erase, what it
// remembers), and the log says so.
//
// Threads: one at a time (the owner's PipeWire loop thread); plain values.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audioserver/RememberedTargets.h"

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
    bool away = false;         // the user moved it away from the source: it stays away
    bool followsDefault = false;  // it followed the default microphone while on the source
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
    std::string remembers;      // the key under which the session manager remembers its target
  };

  // A request to the session manager: the stream `stream` to the node of serial `targetSerial`.
  // `writes` are its metadata writes for the stream, in order (an empty value removes the key):
  // "target.object" = the serial, which moves it; then "target.node", which the session manager
  // takes for what to remember while the stream stays where "target.object" put it: the id of the
  // node it remembered for such streams before, or -1 for none. A write of the value a key already
  // holds is no change, which the session manager never hears: the key is removed first then.
  struct Move {
    std::uint32_t stream = 0;
    std::uint64_t targetSerial = 0;
    std::vector<std::pair<std::string, std::string>> writes;
    std::string line;  // what the log says
    bool operator==(const Move&) const = default;
  };
  struct Decisions {
    std::vector<Move> moves;
    std::vector<std::string> lines;  // streams left where the user put them
  };

  // What the session manager remembers: key -> node.name.
  using Remembered = RememberedTargets;

  // `remembered`: none when its state file could not be read.
  explicit SourceReaders(std::vector<Reader> recorded = {}, std::optional<Remembered> remembered = Remembered{});

  // The registry. A client of our own process makes the sources: its Audio/Source nodes.
  void clientAdded(std::uint32_t id, bool ours);
  void nodeAdded(std::uint32_t id, Node node);
  // A capture stream's properties (again whenever they change).
  void streamProperties(std::uint32_t id, StreamProperties properties);
  // A client, node or link went.
  void removed(std::uint32_t id);
  void linkAdded(std::uint32_t id, std::uint32_t outputNode, std::uint32_t inputNode);
  // The session manager's target for a stream: key "target.object" (a serial) or "target.node"
  // (an id); an empty value removes it, an empty key removes all of the stream's. Once the targets
  // are complete, each is also what the session manager now remembers for the stream's kind.
  void targetChanged(std::uint32_t stream, const std::string& key, const std::string& value);
  // Whether a key of the session manager's metadata is one of those targets.
  static bool isTargetKey(std::string_view key);
  // Targets: stream -> key -> value.
  using Targets = std::map<std::uint32_t, std::map<std::string, std::string>>;
  // A target into `targets`, as targetChanged() takes it.
  static void setTarget(Targets& targets, std::uint32_t stream, const std::string& key, const std::string& value);
  // All the targets at once, as a binding made afresh heard them: every one that differs from those
  // told so far is told (targetChanged()). True when one did.
  bool replaceTargets(const Targets& targets);
  // The session manager's metadata has told every target it held: what follows are changes.
  void targetsComplete();
  // The session manager's targets are gone (its metadata went: it was restarted, and places every
  // stream anew; a new metadata tells the targets again). Where it now puts a reader is its own
  // placement, not the user's: the readers on a source are brought back to it.
  void forgetTargets();
  // Everything in the session when the owner started has been seen: recorded streams that are not
  // there have ended.
  void synced();

  // The moves to ask for now (each only once) and what to log besides; none until the session
  // manager's targets are complete (targetsComplete()).
  Decisions decide();
  // The streams reading a source now, and those kept for a source that is not there (or that
  // have not been moved back yet).
  std::vector<Reader> record() const;

  const Remembered& remembered() const { return remembered_; }

  static std::string recordText(const std::vector<Reader>& readers);
  // Lines that do not read as a reader are left out.
  static std::vector<Reader> parseRecord(const std::string& text);

  // The session manager's key for a stream of media class `mediaClass` ("Stream/Input/Audio"):
  // "Input/Audio:" + the first of its properties media.role, application.id, application.name,
  // media.name and node.name that it has, as "<property>:<value>"; empty when it has none.
  static std::string rememberedKey(const std::string& mediaClass,
                                   const std::function<std::string(const char* property)>& property);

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
  // Another existing node than `source` that the user chose for the stream (-1: the default
  // microphone, which is `placed`, where it is now).
  std::optional<std::uint32_t> chosenElsewhere(std::uint32_t stream, std::uint32_t source, std::uint32_t placed) const;
  // Whether the session manager places the stream on the default microphone: no target for it in
  // the metadata ("target.object", else "target.node") nor of its own, or -1.
  bool followsDefault(std::uint32_t stream, const KnownNode& n) const;
  // What the session manager remembers for the stream's kind now, as a "target.node" value; none
  // when that is not known.
  std::optional<std::string> rememberedTarget(const KnownNode& stream) const;
  // The metadata writes that move `stream` to `serial` (Move::writes), `remembered` the value of
  // rememberedTarget().
  std::vector<std::pair<std::string, std::string>> moveWrites(std::uint32_t stream, std::uint64_t serial,
                                                              const std::string& remembered) const;
  void remember(std::uint32_t stream, const std::string& key, const std::string& value);
  // Marks the stream as moved away from `source` by the user.
  void keepAway(std::vector<Kept>::iterator kept, const KnownNode& stream, const std::string& source);

  std::set<std::uint32_t> ownClients_;
  std::map<std::uint32_t, KnownNode> nodes_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links_;  // id -> (output node, input node)
  Targets targets_;
  std::vector<Kept> kept_;
  // (stream, source serial): streams decided for that appearance of the source.
  std::set<std::pair<std::uint32_t, std::uint64_t>> handled_;
  Remembered remembered_;
  bool rememberedRead_ = true;             // the state file told what was remembered at the start
  std::set<std::string> rememberedLearnt_;  // kinds whose targets were given since
  bool targetsComplete_ = false;
};

}  // namespace orvella::audioserver
