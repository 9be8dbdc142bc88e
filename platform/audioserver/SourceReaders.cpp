/*
 * Follows the audio graph's clients, nodes, links and per-stream target metadata, and keeps a
 * record of each capture stream that reads a source owned by one of our own clients. With that
 * record, a stream can be moved back onto its source when the source returns, or onto a source it
 * asked for by name. The event methods fill shared maps. decide() then walks every stream node and
 * returns log lines plus moves, where each move is a list of metadata writes. decide() does
 * nothing until targetsComplete() is called, and forgetTargets() undoes that; kept readers are
 * saved and restored through recordText() and parseRecord().
 */
#include "platform/audioserver/SourceReaders.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>
#include <tuple>

namespace orvella::audioserver {
namespace {

// Parses the whole text as a T and returns nullopt for empty text, trailing characters or an
// out-of-range value; for example, "12a" fails, and "-1" fails for an unsigned T.
template <class T>
std::optional<T> number(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Each recorded reader starts with seenOn 0, meaning it has not yet been seen on a source.
// rememberedRead_ tells whether remembered targets could be read at all; an empty map stands in
// when they could not.
SourceReaders::SourceReaders(std::vector<Reader> recorded, std::optional<Remembered> remembered)
    : remembered_(remembered ? std::move(*remembered) : Remembered{}), rememberedRead_(remembered.has_value()) {
  for (auto& r : recorded) kept_.push_back({std::move(r), 0});
}

void SourceReaders::clientAdded(std::uint32_t id, bool ours) {
  // Only our own clients are tracked, and isSource accepts a source only if its client is among
  // them.
  if (ours) ownClients_.insert(id);
}

// Adding an id again replaces the node and drops any stream properties given before.
void SourceReaders::nodeAdded(std::uint32_t id, Node node) { nodes_[id] = {std::move(node), std::nullopt}; }

void SourceReaders::streamProperties(std::uint32_t id, StreamProperties properties) {
  auto n = nodes_.find(id);
  // Properties are kept only for known capture-stream nodes, and decide() skips nodes without
  // them.
  if (n != nodes_.end() && n->second.node.mediaClass == kCaptureStreamClass) n->second.stream = std::move(properties);
}

void SourceReaders::removed(std::uint32_t id) {
  ownClients_.erase(id);
  links_.erase(id);
  if (nodes_.count(id)) {
    // A stream that ends is no reader to bring back.
    if (auto kept = keptFor(id); kept != kept_.end()) kept_.erase(kept);
    // The node is erased only after keptFor, which needs it to look up the serial.
    nodes_.erase(id);
    targets_.erase(id);
    // Forgetting the handled pairs lets a later stream with this id be judged afresh.
    std::erase_if(handled_, [id](const auto& h) { return h.first == id; });
  }
}

void SourceReaders::linkAdded(std::uint32_t id, std::uint32_t outputNode, std::uint32_t inputNode) {
  links_[id] = {outputNode, inputNode};
}

// Before targetsComplete(), changes only fill targets_. After it, each change also updates what is
// remembered for the stream's kind.
void SourceReaders::targetChanged(std::uint32_t stream, const std::string& key, const std::string& value) {
  setTarget(targets_, stream, key, value);
  if (targetsComplete_) remember(stream, key, value);
}

bool SourceReaders::isTargetKey(std::string_view key) { return key == "target.object" || key == "target.node"; }

// An empty key drops all of the stream's targets, and an empty value drops that one key; otherwise
// the value is set.
void SourceReaders::setTarget(Targets& targets, std::uint32_t stream, const std::string& key,
                              const std::string& value) {
  if (key.empty()) {
    targets.erase(stream);
  } else if (value.empty()) {
    targets[stream].erase(key);
  } else {
    targets[stream][key] = value;
  }
}

// Brings targets_ to the given full set by sending each difference through targetChanged, so
// remembering happens as for single changes. For example, old {5: target.node=42} and new {} yield
// one change, (5, target.node, ""). Returns whether anything differed.
bool SourceReaders::replaceTargets(const Targets& targets) {
  // A stream's value of a key, "" where it has none.
  const auto valueOf = [](const Targets& in, std::uint32_t stream, const std::string& key) -> std::string_view {
    const auto keys = in.find(stream);
    if (keys == in.end()) return {};
    const auto value = keys->second.find(key);
    return value == keys->second.end() ? std::string_view() : std::string_view(value->second);
  };
  // All found first: telling one changes targets_.
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> changes;
  for (const auto& [stream, keys] : targets_) {
    for (const auto& [key, value] : keys) {
      if (valueOf(targets, stream, key).empty()) changes.emplace_back(stream, key, "");
    }
  }
  for (const auto& [stream, keys] : targets) {
    for (const auto& [key, value] : keys) {
      if (!value.empty() && valueOf(targets_, stream, key) != value) changes.emplace_back(stream, key, value);
    }
  }
  for (const auto& [stream, key, value] : changes) targetChanged(stream, key, value);
  return !changes.empty();
}

void SourceReaders::remember(std::uint32_t stream, const std::string& key, const std::string& value) {
  // As the session manager does on every target it is given: the stream's kind now goes to the
  // node named (found by serial or id), or to the default when there is none.
  if (!isTargetKey(key)) return;
  auto n = nodes_.find(stream);
  // Only a stream with a known, non-empty kind key is remembered.
  if (n == nodes_.end() || !n->second.stream || n->second.stream->remembers.empty()) return;
  const std::string& kind = n->second.stream->remembers;
  // Marks this kind as learnt, so rememberedTarget can answer for it even when the remembered data
  // could not be read.
  rememberedLearnt_.insert(kind);
  const bool bySerial = key == "target.object";
  const auto target = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& other) {
    // An empty value or "-1" matches no node, so the kind is forgotten.
    if (value.empty() || value == "-1") return false;
    // target.object is compared with each node's serial and target.node with its id, both as
    // decimal text.
    return bySerial ? std::to_string(other.second.node.serial) == value : std::to_string(other.first) == value;
  });
  if (target == nodes_.end()) {
    remembered_.erase(kind);
  } else {
    // The target is stored by node name; rememberedTarget maps that name back to a current id.
    remembered_[kind] = target->second.node.name;
  }
}

void SourceReaders::targetsComplete() { targetsComplete_ = true; }

// After this, decide() waits for targetsComplete() again and judges every stream afresh, with no
// reader counted as seen on its source.
void SourceReaders::forgetTargets() {
  targets_.clear();
  targetsComplete_ = false;
  handled_.clear();
  for (auto& k : kept_) k.seenOn = 0;
}

// Drops kept readers whose serial matches no capture stream now present. Running this before the
// graph has been listed in full would drop records of streams not yet announced.
void SourceReaders::synced() {
  std::erase_if(kept_, [&](const Kept& k) {
    return std::none_of(nodes_.begin(), nodes_.end(), [&](const auto& n) {
      return n.second.node.mediaClass == kCaptureStreamClass && n.second.node.serial == k.reader.serial;
    });
  });
}

// A source is a node of kSourceClass created by one of our own clients.
bool SourceReaders::isSource(const KnownNode& n) const {
  return n.node.mediaClass == kSourceClass && ownClients_.count(n.node.client);
}

// Returns the first of our sources found with that name.
std::optional<std::uint32_t> SourceReaders::sourceNamed(const std::string& name) const {
  for (const auto& [id, n] : nodes_) {
    if (isSource(n) && n.node.name == name) return id;
  }
  return std::nullopt;
}

// Builds text for log lines: a stream by its application name or node name plus its id, another
// node by its description or name, and an unknown id as "node N".
std::string SourceReaders::describe(std::uint32_t id) const {
  auto n = nodes_.find(id);
  if (n == nodes_.end()) return "node " + std::to_string(id);
  if (n->second.stream) {
    const auto& name = n->second.stream->application.empty() ? n->second.node.name : n->second.stream->application;
    return "\"" + name + "\" (stream " + std::to_string(id) + ")";
  }
  return "\"" + (n->second.node.description.empty() ? n->second.node.name : n->second.node.description) + "\"";
}

// Finds the kept reader by node serial and returns kept_.end() for unknown or non-capture nodes;
// without stream properties, a serial match alone is enough.
std::vector<SourceReaders::Kept>::iterator SourceReaders::keptFor(std::uint32_t stream) {
  auto n = nodes_.find(stream);
  if (n == nodes_.end() || n->second.node.mediaClass != kCaptureStreamClass) return kept_.end();
  const Node& node = n->second.node;
  auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.reader.serial == node.serial; });
  if (kept == kept_.end() || !n->second.stream) return kept;
  // The same serial in another session (PipeWire restarted): another stream.
  const std::uint32_t pid = n->second.stream->pid;
  // A different node name, or two non-zero pids that differ, makes the record stale. Erasing it is
  // why this method is not const, and it invalidates other kept_ iterators.
  if (kept->reader.name != node.name || (pid && kept->reader.pid && pid != kept->reader.pid)) {
    kept_.erase(kept);
    return kept_.end();
  }
  return kept;
}

// Returns the node that the user's metadata target names, excluding the source, the stream itself
// and any stream node. It returns placed for "-1", and nullopt when there is no target or the
// target names nothing present.
std::optional<std::uint32_t> SourceReaders::chosenElsewhere(std::uint32_t stream, std::uint32_t source,
                                                            std::uint32_t placed) const {
  auto t = targets_.find(stream);
  if (t == targets_.end()) return std::nullopt;
  auto other = [&](auto matches) -> std::optional<std::uint32_t> {
    for (const auto& [id, n] : nodes_) {
      if (id != source && id != stream && !n.stream && matches(id, n.node)) return id;
    }
    return std::nullopt;
  };
  // Serials are never reused, so "target.object" says what the user chose last; an id in
  // "target.node" may by now be another node's.
  if (auto object = t->second.find("target.object"); object != t->second.end()) {
    if (object->second == "-1") return placed;  // the default microphone, by a PulseAudio client
    // A numeric target.object is a serial, so "57" matches the node with serial 57; any other text
    // is matched as a node name.
    if (const auto serial = number<std::uint64_t>(object->second)) {
      return other([&](std::uint32_t, const Node& n) { return n.serial == *serial; });
    }
    return other([&](std::uint32_t, const Node& n) { return n.name == object->second; });
  }
  // target.node is consulted only when target.object is absent.
  if (auto node = t->second.find("target.node"); node != t->second.end()) {
    if (const auto id = number<std::uint32_t>(node->second)) {
      return other([&](std::uint32_t i, const Node&) { return i == *id; });
    }
  }
  return std::nullopt;
}

// Reports whether the stream goes to the default microphone. The first present of target.object,
// then target.node, decides by being "-1"; only without both does the stream's wanted value
// decide, where empty or "-1" means the default.
bool SourceReaders::followsDefault(std::uint32_t stream, const KnownNode& n) const {
  // As the session manager picks a stream's target: the metadata's before the stream's own.
  if (auto t = targets_.find(stream); t != targets_.end()) {
    for (const char* key : {"target.object", "target.node"}) {
      if (auto target = t->second.find(key); target != t->second.end()) return target->second == "-1";
    }
  }
  return n.stream->wanted.empty() || n.stream->wanted == "-1";
}

// Gives the target.node value that leaves the remembered choice for the stream's kind unchanged:
// the remembered node's current id, or "-1". It is nullopt only when remembered data was
// unreadable and this kind has not been learnt since.
std::optional<std::string> SourceReaders::rememberedTarget(const KnownNode& stream) const {
  const std::string& remembers = stream.stream->remembers;
  // A stream of no kind is remembered nowhere.
  if (!rememberedRead_ && !remembers.empty() && !rememberedLearnt_.count(remembers)) return std::nullopt;
  auto kind = remembered_.find(remembers);
  if (kind == remembered_.end()) return "-1";
  for (const auto& [id, n] : nodes_) {
    if (n.node.name == kind->second) return std::to_string(id);
  }
  return "-1";  // a node that is not there now cannot be named: it forgets it
}

// Writes target.object as the source's serial, then target.node as the remembered value. If
// target.node already holds that value, it is cleared first, so the last write differs from what
// is there.
std::vector<std::pair<std::string, std::string>> SourceReaders::moveWrites(std::uint32_t stream, std::uint64_t serial,
                                                                          const std::string& remembered) const {
  std::vector<std::pair<std::string, std::string>> writes{{"target.object", std::to_string(serial)}};
  auto t = targets_.find(stream);
  const auto node = t == targets_.end() ? nullptr : &t->second;
  if (node && node->count("target.node") && node->at("target.node") == remembered) writes.emplace_back("target.node", "");
  writes.emplace_back("target.node", remembered);
  return writes;
}

// Records the stream as moved away by the user, adding a record with seenOn 0 if none exists, so
// decide() leaves it alone until it is seen on the source again.
void SourceReaders::keepAway(std::vector<Kept>::iterator kept, const KnownNode& stream, const std::string& source) {
  if (kept == kept_.end()) {
    kept_.push_back({{stream.node.serial, stream.stream->pid, stream.node.name, source, true}, 0});
  } else {
    kept->reader.away = true;
  }
}

SourceReaders::Decisions SourceReaders::decide() {
  Decisions d;
  if (!targetsComplete_) return d;  // a choice the user made may not have been told yet
  // handled_ makes sure a move to a given source serial is proposed at most once per stream.
  for (const auto& [id, n] : nodes_) {
    if (!n.stream) continue;
    std::vector<std::uint32_t> from;  // the nodes it is linked to
    std::optional<std::uint32_t> on;  // the source among them
    // If several of our sources feed the stream, the last link found decides on.
    for (const auto& [link, ends] : links_) {
      if (ends.second != id) continue;
      from.push_back(ends.first);
      auto out = nodes_.find(ends.first);
      if (out != nodes_.end() && isSource(out->second)) on = ends.first;
    }
    auto kept = keptFor(id);
    if (on) {
      const Node& source = nodes_.at(*on).node;
      handled_.insert({id, source.serial});
      if (kept == kept_.end()) {
        // A new record starts with seenOn set to the source's serial, so an unlink while the
        // source remains later counts as a move by hand.
        kept_.push_back({{n.node.serial, n.stream->pid, n.node.name, source.name}, source.serial});
        kept = std::prev(kept_.end());
      } else {
        kept->reader.source = source.name;
        kept->reader.pid = n.stream->pid;
        kept->reader.away = false;  // back on it: a reader again
        kept->seenOn = source.serial;
      }
      // Refreshed on every pass while linked, so it tells whether the stream reached the source by
      // following the default.
      kept->reader.followsDefault = followsDefault(id, n);
      continue;
    }
    // A kept reader's own source takes precedence over the source the stream asks for by name.
    auto sourceID = kept != kept_.end() ? sourceNamed(kept->reader.source) : std::nullopt;
    const bool back = sourceID.has_value();
    if (!sourceID && !n.stream->wanted.empty()) sourceID = sourceNamed(n.stream->wanted);
    // Not placed yet (the session manager decides first), or nothing to move it to.
    if (!sourceID || from.empty()) continue;
    const Node& source = nodes_.at(*sourceID).node;
    if (kept != kept_.end() && kept->reader.away) continue;  // where the user put it
    if (kept != kept_.end() && kept->seenOn == source.serial) {
      // It was on the source and was moved away from it while the source was there.
      kept->reader.away = true;
      d.lines.push_back("left " + describe(id) + " on " + describe(from.front()) + ", where it was moved by hand");
      continue;
    }
    // A stream the user keeps elsewhere is not pushed again for the same source serial.
    if (!handled_.insert({id, source.serial}).second) continue;
    // back implies a kept record, so kept is valid here.
    if (back && kept->reader.followsDefault && followsDefault(id, n)) {
      // (also after a PulseAudio client's move to the default meanwhile: it follows the default still)
      d.lines.push_back("left " + describe(id) + " to follow the default microphone, as it did onto " +
                        describe(*sourceID));
      continue;
    }
    // A metadata target naming another node is the user's choice, so the stream is left there and
    // marked away.
    if (const auto elsewhere = chosenElsewhere(id, *sourceID, from.front())) {
      d.lines.push_back("left " + describe(id) + " on " + describe(*elsewhere) + ", where it was moved by hand");
      keepAway(kept, n, source.name);
      continue;
    }
    const auto remembered = rememberedTarget(n);
    if (!remembered) {
      d.lines.push_back("left " + describe(id) + " on " + describe(from.front()) + ", not moved" + (back ? " back" : "") +
                        " to " + describe(*sourceID) + ": that would change what WirePlumber remembers for " +
                        n.stream->remembers + ", which could not be read");
      continue;
    }
    // The caller applies the writes; the stream id and source serial identify the move.
    d.moves.push_back({id, source.serial, moveWrites(id, source.serial, *remembered),
                       "moved " + describe(id) + " from " + describe(from.front()) + (back ? " back" : "") + " to " +
                           describe(*sourceID) +
                           (back ? ": it read it before it went away" : ": it asked for " + n.stream->wanted)});
  }
  return d;
}

// Includes readers not currently seen, so records survive while their source is gone.
std::vector<SourceReaders::Reader> SourceReaders::record() const {
  std::vector<Reader> readers;
  for (const auto& k : kept_) readers.push_back(k.reader);
  return readers;
}

// Writes one line per reader: optional "away\t" and "default\t", then serial, pid, source and
// name, separated by tabs, for example "away\t57\t1234\tmic\tplayer". The name comes last, so it
// may hold tabs, but the source may not.
std::string SourceReaders::recordText(const std::vector<Reader>& readers) {
  std::string text =
      "# streams that read a source of the audio host: serial, process, source, stream name;\n"
      "# \"away\" first: the user moved it away from the source; then \"default\": it followed the\n"
      "# default microphone onto the source\n";
  for (const auto& r : readers) {
    // A name the file cannot carry could never be matched again.
    if (r.source.empty() || r.source.find_first_of("\t\n") != std::string::npos ||
        r.name.find('\n') != std::string::npos) {
      continue;
    }
    text += std::string(r.away ? "away\t" : "") + (r.followsDefault ? "default\t" : "") + std::to_string(r.serial) + "\t" +
            std::to_string(r.pid) + "\t" + r.source + "\t" + r.name + "\n";
  }
  return text;
}

// Skips lines that are empty or start with '#', and lines with fewer than three tab-ended fields,
// a non-numeric serial or pid, or an empty source. The prefixes count only in the order recordText
// writes them.
std::vector<SourceReaders::Reader> SourceReaders::parseRecord(const std::string& text) {
  std::vector<Reader> readers;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t from = 0;
    auto mark = [&](std::string_view word) {
      if (line.compare(from, word.size(), word) != 0) return false;
      from += word.size();
      return true;
    };
    const bool away = mark("away\t");
    const bool followsDefault = mark("default\t");
    std::vector<std::string> fields;
    // Splits off three fields at tabs; the rest of the line, tabs included, is the stream name.
    for (int i = 0; i < 3; ++i) {
      const std::size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (fields.size() != 3) continue;
    const auto serial = number<std::uint64_t>(fields[0]);
    const auto pid = number<std::uint32_t>(fields[1]);
    if (!serial || !pid || fields[2].empty()) continue;
    readers.push_back({*serial, *pid, line.substr(from), fields[2], away, followsDefault});
  }
  return readers;
}

// Builds a key from the media class without its "Stream/" prefix, the first listed property that
// has a value, and that value. For example, "Stream/Input/Audio" with media.role "Phone" gives
// "Input/Audio:media.role:Phone". The key is empty when no listed property has a value.
std::string SourceReaders::rememberedKey(const std::string& mediaClass,
                                         const std::function<std::string(const char*)>& property) {
  constexpr std::string_view kStream = "Stream/";
  // rfind at position 0 tests for the prefix only.
  const std::string kind = mediaClass.rfind(kStream, 0) == 0 ? mediaClass.substr(kStream.size()) : mediaClass;
  for (const char* key : {"media.role", "application.id", "application.name", "media.name", "node.name"}) {
    if (const std::string value = property(key); !value.empty()) return kind + ":" + key + ":" + value;
  }
  return {};
}

}  // namespace orvella::audioserver
