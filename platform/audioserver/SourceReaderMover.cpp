/*
 * Follows the session's registry on its own PipeWire connection and feeds clients, nodes, links
 * and the "default" metadata's targets into a SourceReaders, which decides the moves; the moves
 * are written back as metadata properties, and the reader record is kept on disk. Each
 * capture-stream node is bound on its own to get its full properties. The default metadata is
 * bound for its targets, and a timer binds it afresh; once a core sync shows that the fresh
 * binding has heard every target, it replaces the old one. Decisions wait for the first registry
 * sync and for the metadata's own sync. Most handlers that change state end in apply(), which
 * decides, logs, and rewrites the record only when its text changed.
 */
#include "platform/audioserver/SourceReaderMover.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "platform/files/FileAccess.h"

namespace orvella::audioserver {
namespace {

// Size limit passed to readFile for the record at start: 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kLargestRecord = 1 << 20;

// A missing dict and a missing key both give "", so callers cannot tell them from an empty value.
std::string text(const spa_dict* props, const char* key) {
  const char* value = props ? spa_dict_lookup(props, key) : nullptr;
  return value ? value : "";
}

// Parses the whole value as a decimal T; an empty value, trailing text, an overflow or a sign on
// an unsigned T give `otherwise`. For example, "42" gives 42, while "42x", "" and "-1" (as
// uint32_t) give `otherwise`.
template <class T>
T number(const spa_dict* props, const char* key, T otherwise = 0) {
  const std::string value = text(props, key);
  T n{};
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  return error == std::errc() && end == value.data() + value.size() && !value.empty() ? n : otherwise;
}

}  // namespace

// A capture stream's node, bound for its full properties (the registry's carry no targets).
struct SourceReaderMover::Stream {
  // Lets the static node-info callback reach the mover's clientPids_ and readers_.
  SourceReaderMover* owner = nullptr;
  std::uint32_t id = 0;
  // Registry id of the stream's client; used to find a pid when the node's own properties lack
  // one.
  std::uint32_t client = 0;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};

  // Only a stream whose bind succeeded has a proxy and a hooked listener; the hook is removed
  // before its proxy is destroyed.
  ~Stream() {
    if (!proxy) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(proxy);
  }
};

SourceReaderMover::SourceReaderMover(std::shared_ptr<pipewire::PipeWireConnection> connection, Options options)
    : connection_(std::move(connection)), options_(std::move(options)) {
  // With no state file configured, an engaged but empty Remembered stands for "nothing
  // remembered". A failed read replaces it with read.targets, which tests false, and streams whose
  // remembered target is unknown are then left alone.
  std::optional<SourceReaders::Remembered> remembered = SourceReaders::Remembered{};
  if (!options_.rememberedTargetsFile.empty()) {
    auto read = readRememberedTargets(options_.rememberedTargetsFile);
    if (!read.targets) {
      report("cannot read what WirePlumber remembers of recorders' targets from " +
             options_.rememberedTargetsFile.string() + " (" + read.why +
             "): a recorder whose move would change that is left where it is");
    }
    remembered = std::move(read.targets);
  }
  std::vector<SourceReaders::Reader> recorded;
  if (!options_.recordFile.empty()) {
    // Outcomes other than read and unreadable (such as a missing file) are not reported; the mover
    // then starts with no recorded readers.
    auto read = files::readFile(options_.recordFile, kLargestRecord);
    if (read.outcome == files::ReadOutcome::read) {
      recorded = SourceReaders::parseRecord(read.bytes);
      // Keeping the bytes as written_ makes apply() skip rewriting a record that has not changed.
      written_ = std::move(read.bytes);
    } else if (read.outcome == files::ReadOutcome::unreadable) {
      report("cannot read the record of readers " + options_.recordFile.string() + ": " + read.error.message());
    }
    // An empty record text as written_ means no file is written until there is a reader to record.
    if (read.outcome != files::ReadOutcome::read) written_ = SourceReaders::recordText({});  // nothing to write yet
  }
  readers_ = SourceReaders(std::move(recorded), std::move(remembered));
  // The event tables are built once and shared by every instance; each instance gets its own
  // `this` as the callback data.
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &SourceReaderMover::onGlobal;
    e.global_remove = &SourceReaderMover::onGlobalRemove;
    return e;
  }();
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = &SourceReaderMover::onDone;
    return e;
  }();
  // Holding the loop lock keeps the loop thread from delivering events while the listeners and
  // fields are being set up.
  pipewire::PipeWireConnection::Lock lock(*connection_);
  pw_core_add_listener(connection_->core(), &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  // The answer to this sync comes after the registry has announced every existing global.
  syncSeq_ = pw_core_sync(connection_->core(), PW_ID_CORE, 0);
  rereadTimer_ = connection_->addRepeatingTimer(options_.rereadInterval, &SourceReaderMover::onRereadTimer, this);
}

// The timer goes first so that startReread() cannot run during teardown. Streams and metadata are
// unbound before the registry they were bound through.
SourceReaderMover::~SourceReaderMover() {
  pipewire::PipeWireConnection::Lock lock(*connection_);
  if (rereadTimer_) pw_loop_destroy_source(pw_thread_loop_get_loop(connection_->threadLoop()), rereadTimer_);
  streams_.clear();
  unbindMetadata();
  spa_hook_remove(&coreListener_);
  // registryListener_ was hooked only if pw_core_get_registry succeeded.
  if (!registry_) return;
  spa_hook_remove(&registryListener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

void SourceReaderMover::report(const std::string& line) const {
  if (options_.report) options_.report(line);
}

void SourceReaderMover::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                 const spa_dict* props) {
  auto* self = static_cast<SourceReaderMover*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    // A client without a parsable pid gets 0.
    const auto pid = number<std::uint32_t>(props, PW_KEY_SEC_PID);
    self->clientPids_[id] = pid;
    // Clients of this very process are the ones whose Audio/Source nodes count as the host's
    // sources.
    self->readers_.clientAdded(id, pid == static_cast<std::uint32_t>(::getpid()));
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    SourceReaders::Node node;
    node.serial = number<std::uint64_t>(props, PW_KEY_OBJECT_SERIAL);
    node.name = text(props, PW_KEY_NODE_NAME);
    node.description = text(props, PW_KEY_NODE_DESCRIPTION);
    node.mediaClass = text(props, PW_KEY_MEDIA_CLASS);
    // A node with no client id gets SPA_ID_INVALID.
    node.client = number<std::uint32_t>(props, PW_KEY_CLIENT_ID, SPA_ID_INVALID);
    const bool capture = node.mediaClass == SourceReaders::kCaptureStreamClass;
    self->readers_.nodeAdded(id, std::move(node));
    if (capture) self->bindStream(id, number<std::uint32_t>(props, PW_KEY_CLIENT_ID, SPA_ID_INVALID));
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    self->readers_.linkAdded(id, number<std::uint32_t>(props, PW_KEY_LINK_OUTPUT_NODE, SPA_ID_INVALID),
                             number<std::uint32_t>(props, PW_KEY_LINK_INPUT_NODE, SPA_ID_INVALID));
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && text(props, PW_KEY_METADATA_NAME) == "default") {
    self->bindMetadata(id);
  } else {
    // Other global types change nothing, so no decision is made.
    return;
  }
  self->apply();
}

// The id may belong to any kind of global; each map and readers_ is told, and erasing from
// streams_ unbinds a stream node.
void SourceReaderMover::onGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<SourceReaderMover*>(data);
  self->readers_.removed(id);
  self->clientPids_.erase(id);
  // Losing the bound metadata also loses its targets, so the decisions stop relying on them until
  // a new "default" metadata appears.
  self->streams_.erase(id);
  if (id == self->metadataID_) {
    self->unbindMetadata();
    self->readers_.forgetTargets();
  }
  self->apply();
}

void SourceReaderMover::onDone(void* data, std::uint32_t id, int seq) {
  auto* self = static_cast<SourceReaderMover*>(data);
  if (id != PW_ID_CORE) return;
  if (seq == self->syncSeq_) {
    // The first answer brings every global there was; the second, the properties of the streams
    // bound meanwhile. Only then is a recorded stream that is not there known to have ended.
    if (++self->syncs_ == 1) {
      self->syncSeq_ = pw_core_sync(self->connection_->core(), PW_ID_CORE, 0);
    } else {
      self->syncSeq_ = -1;
      self->readers_.synced();
    }
  } else if (seq == self->metadataSeq_) {
    self->metadataSeq_ = -1;
    self->readers_.targetsComplete();
  } else if (seq == self->rereadSeq_ && self->reread_) {
    self->finishReread();
  } else {
    // Answers to other syncs change nothing.
    return;
  }
  self->apply();
}

void SourceReaderMover::bindStream(std::uint32_t id, std::uint32_t client) {
  auto stream = std::make_unique<Stream>();
  stream->owner = this;
  stream->id = id;
  stream->client = client;
  stream->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  // If the bind fails, the Stream is dropped; the node stays known to readers_ but gets no
  // properties.
  if (!stream->proxy) return;
  static const pw_node_events events = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = [](void* data, const pw_node_info* info) {
      auto* s = static_cast<Stream*>(data);
      // Info events without changed properties leave the stream's properties as they were.
      if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
      SourceReaders::StreamProperties p;
      p.pid = number<std::uint32_t>(info->props, PW_KEY_APP_PROCESS_ID);
      // With no app process id on the node, the pid falls back to the one its client's registry
      // entry gave.
      if (p.pid == 0) {
        auto client = s->owner->clientPids_.find(s->client);
        if (client != s->owner->clientPids_.end()) p.pid = client->second;
      }
      p.application = text(info->props, PW_KEY_APP_NAME);
      p.wanted = text(info->props, PW_KEY_TARGET_OBJECT);
      // Falls back to the older "node.target" property when "target.object" is absent.
      if (p.wanted.empty()) p.wanted = text(info->props, "node.target");
      p.remembers = SourceReaders::rememberedKey(SourceReaders::kCaptureStreamClass,
                                                 [&](const char* key) { return text(info->props, key); });
      s->owner->readers_.streamProperties(s->id, std::move(p));
      s->owner->apply();
    };
    return e;
  }();
  // The listener's data is the heap Stream, whose address stays valid after the unique_ptr moves
  // into streams_.
  pw_proxy_add_object_listener(stream->proxy, &stream->listener, &events, stream.get());
  // An existing entry for the same id is replaced, and its destructor unbinds the old proxy.
  streams_[id] = std::move(stream);
}

// Shared by bindMetadata() and finishReread(), so either binding reports through onProperty().
const pw_metadata_events& SourceReaderMover::metadataEvents() {
  static const pw_metadata_events events{PW_VERSION_METADATA_EVENTS, &SourceReaderMover::onProperty};
  return events;
}

void SourceReaderMover::bindMetadata(std::uint32_t id) {
  // Any earlier binding and its targets go first, so targets from two bindings never mix.
  unbindMetadata();
  readers_.forgetTargets();
  metadata_ = static_cast<pw_metadata*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  // On failure metadataID_ stays SPA_ID_INVALID, as unbindMetadata() left it.
  if (!metadata_) return;
  metadataID_ = id;
  pw_metadata_add_listener(metadata_, &metadataListener_, &metadataEvents(), this);
  // Nothing is decided before the metadata has told every target it holds.
  metadataSeq_ = pw_core_sync(connection_->core(), PW_ID_CORE, 0);
}

void SourceReaderMover::unbindMetadata() {
  // A reread in progress is a second binding of the same metadata, so it goes with it.
  dropReread();
  if (!metadata_) return;
  spa_hook_remove(&metadataListener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
  metadata_ = nullptr;
  metadataID_ = SPA_ID_INVALID;
  metadataSeq_ = -1;
}

int SourceReaderMover::onProperty(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
  auto* self = static_cast<SourceReaderMover*>(data);
  // A null key clears all of the subject's properties; it is passed as "" so readers_ drops that
  // subject's targets as well.
  if (key && !SourceReaders::isTargetKey(key)) return 0;
  self->readers_.targetChanged(subject, key ? key : "", value ? value : "");
  self->apply();
  return 0;
}

void SourceReaderMover::onRereadTimer(void* data, std::uint64_t) { static_cast<SourceReaderMover*>(data)->startReread(); }

// Only collects targets; nothing is decided until finishReread() hands them over at once.
int SourceReaderMover::onRereadProperty(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
  if (key && !SourceReaders::isTargetKey(key)) return 0;
  auto& targets = static_cast<SourceReaderMover*>(data)->rereadTargets_;
  SourceReaders::setTarget(targets, subject, key ? key : "", value ? value : "");
  return 0;
}

void SourceReaderMover::startReread() {
  // Only once the bound metadata has told its targets, one reading at a time.
  if (!metadata_ || metadataSeq_ != -1 || reread_ || !connection_->isConnected()) return;
  reread_ = static_cast<pw_metadata*>(
      pw_registry_bind(registry_, metadataID_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  // A failed bind leaves reread_ null, so the next timer tick tries again.
  if (!reread_) return;
  static const pw_metadata_events events{PW_VERSION_METADATA_EVENTS, &SourceReaderMover::onRereadProperty};
  rereadTargets_.clear();
  pw_metadata_add_listener(reread_, &rereadListener_, &events, this);
  // The server answers once the new binding has been given every target.
  rereadSeq_ = pw_core_sync(connection_->core(), PW_ID_CORE, 0);
}

void SourceReaderMover::finishReread() {
  // The new binding heard every target there is, and every change since (also those the old one
  // may not have heard): it takes over, and what it heard differently is told.
  pw_metadata* fresh = std::exchange(reread_, nullptr);
  spa_hook_remove(&rereadListener_);
  rereadSeq_ = -1;
  // metadataID_ stays as it was, because the fresh binding is of the same global.
  spa_hook_remove(&metadataListener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
  metadata_ = fresh;
  pw_metadata_add_listener(metadata_, &metadataListener_, &metadataEvents(), this);
  readers_.replaceTargets(std::exchange(rereadTargets_, {}));  // onDone() decides then
}

void SourceReaderMover::dropReread() {
  // Without a reread in progress, there is nothing to drop.
  if (!reread_) return;
  spa_hook_remove(&rereadListener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reread_));
  reread_ = nullptr;
  rereadSeq_ = -1;
  rereadTargets_.clear();
}

void SourceReaderMover::apply() {
  if (syncs_ == 0) return;  // the session's globals are still arriving
  // Without a bound metadata, moves cannot be written, but the record is still kept.
  if (metadata_) {
    const auto decisions = readers_.decide();
    for (const auto& move : decisions.moves) {
      for (const auto& [key, value] : move.writes) {
        // An empty value deletes the property (null type and value); any other value is written as
        // an Spa:Id.
        pw_metadata_set_property(metadata_, move.stream, key.c_str(), value.empty() ? nullptr : "Spa:Id",
                                 value.empty() ? nullptr : value.c_str());
      }
      report(move.line);
    }
    for (const auto& line : decisions.lines) report(line);
  }
  if (options_.recordFile.empty()) return;
  const std::string record = SourceReaders::recordText(readers_.record());
  if (record == written_) return;
  std::error_code error;
  // A failure to create the folder skips the write and is reported like a failed write.
  std::filesystem::create_directories(options_.recordFile.parent_path(), error);
  // Mode 0600 keeps the record readable only by its owner.
  if (!error) error = files::replaceFile(options_.recordFile, record, 0600);
  if (error) {
    report("cannot keep the readers in " + options_.recordFile.string() + ": " + error.message());
  }
  // Set even after a failure, so a failing write is reported once per changed record, not at every
  // event.
  written_ = record;  // tried once per change
}

}  // namespace orvella::audioserver
