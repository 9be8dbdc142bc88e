/*
 * Follows the session's default sink and source node names: the registry's global event binds the
 * metadata named "default", and each binding's property events pass through heard(), which merges
 * the changed key into names_, then set(), which calls `changed` only when a name differs. A
 * repeating timer binds the same global a second time and sends a core sync; the done event for
 * that sync makes the fresh binding replace the old one. Registry, core, metadata and timer
 * callbacks run on the loop thread with the lock held, and names() reads through namesMutex_.
 */
#include "platform/pipewire/PipeWireDefaultNodes.h"

#include <pipewire/extensions/metadata.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/json/Json.h"

namespace orvella::pipewire {
namespace {

constexpr const char* kSinkKey = "default.audio.sink";
constexpr const char* kSourceKey = "default.audio.source";

// The node name inside a "default" metadata value ({"name": "alsa_output..."}).
std::string nodeName(const char* value) {
  // A null value, malformed JSON or a non-object gives "" (no node): {"name":"x"} gives "x",
  // {"name":3} gives "".
  if (!value) return {};
  const auto parsed = json::parse(value);
  if (!parsed || !parsed->is_object()) return {};
  const auto name = parsed->find("name");
  return name != parsed->end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

// One metadata proxy and its listener; `owner` lets the static property callback reach heard().
struct PipeWireDefaultNodes::Binding {
  PipeWireDefaultNodes* owner = nullptr;
  std::uint32_t globalID = 0;
  pw_metadata* metadata = nullptr;
  spa_hook listener{};
  // The names as this binding heard them.
  Names names;

  // A failed bind leaves metadata null and adds no listener, so there is nothing to undo.
  // Otherwise the hook goes before the proxy, so no event reaches a freed Binding.
  ~Binding() {
    if (!metadata) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
  }
};

std::unique_ptr<PipeWireDefaultNodes> PipeWireDefaultNodes::connect(std::function<void()> changed, std::string* error,
                                                                    std::chrono::milliseconds rereadInterval) {
  auto connection = PipeWireConnection::connect("Orvella default devices", error);
  if (!connection) return nullptr;
  return std::make_unique<PipeWireDefaultNodes>(std::move(connection), std::move(changed), rereadInterval);
}

PipeWireDefaultNodes::PipeWireDefaultNodes(std::shared_ptr<PipeWireConnection> connection, std::function<void()> changed,
                                           std::chrono::milliseconds rereadInterval)
    : connection_(std::move(connection)), changed_(std::move(changed)) {
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &PipeWireDefaultNodes::onGlobal;
    e.global_remove = &PipeWireDefaultNodes::onGlobalRemove;
    return e;
  }();
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = &PipeWireDefaultNodes::onCoreDone;
    e.error = &PipeWireDefaultNodes::onCoreError;
    return e;
  }();
  // The loop thread already runs, so listeners and the timer are added under the lock, before any
  // of their events can be delivered.
  PipeWireConnection::Lock lock(*connection_);
  pw_core_add_listener(connection_->core(), &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  // May be null; then no rereads happen and the names follow the binding's events alone.
  rereadTimer_ = connection_->addRepeatingTimer(rereadInterval, &PipeWireDefaultNodes::onRereadTimer, this);
}

PipeWireDefaultNodes::~PipeWireDefaultNodes() {
  PipeWireConnection::Lock lock(*connection_);
  // The timer goes first, so onRereadTimer cannot start a reread while the bindings are torn down.
  if (rereadTimer_) pw_loop_destroy_source(pw_thread_loop_get_loop(connection_->threadLoop()), rereadTimer_);
  reread_.reset();
  binding_.reset();
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  spa_hook_remove(&coreListener_);
}

PipeWireDefaultNodes::Names PipeWireDefaultNodes::names() const {
  std::lock_guard lock(namesMutex_);
  return names_;
}

bool PipeWireDefaultNodes::synchronize(std::chrono::milliseconds timeout) const {
  // The first answer brings the metadata's global (and so the binding); the second comes once the
  // binding has been given every value.
  return connection_->roundTrip(timeout) && connection_->roundTrip(timeout);
}

void PipeWireDefaultNodes::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                    const spa_dict* props) {
  auto* self = static_cast<PipeWireDefaultNodes*>(data);
  // Only the first "default" metadata is bound; once binding_ is reset, the next one announced is
  // bound.
  if (!props || !type || self->binding_ || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
  const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
  if (name && std::strcmp(name, "default") == 0) self->binding_ = self->bind(id);
}

void PipeWireDefaultNodes::onGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<PipeWireDefaultNodes*>(data);
  if (!self->binding_ || self->binding_->globalID != id) return;
  // The session manager's metadata went (it restarts): its successor brings the names again.
  self->binding_.reset();
  // reread_ binds the removed global too; without this, finishReread would move it into binding_.
  // names_ keeps its last values until the successor's events.
  self->reread_.reset();
}

void PipeWireDefaultNodes::onCoreDone(void* data, std::uint32_t id, int seq) {
  auto* self = static_cast<PipeWireDefaultNodes*>(data);
  // Only the done event answering the reread's own sync counts: roundTrip()'s syncs on the same
  // core carry other sequence numbers.
  if (id == PW_ID_CORE && self->reread_ && seq == self->rereadSeq_) self->finishReread();
}

void PipeWireDefaultNodes::onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
  auto* self = static_cast<PipeWireDefaultNodes*>(data);
  // -EPIPE on the core means the server closed the connection: the names become empty, so
  // `changed` runs if any were set.
  if (id != PW_ID_CORE || res != -EPIPE) return;
  self->reread_.reset();
  self->binding_.reset();
  self->set({});
}

void PipeWireDefaultNodes::onRereadTimer(void* data, std::uint64_t) { static_cast<PipeWireDefaultNodes*>(data)->startReread(); }

// Null when the bind fails: onGlobal then leaves binding_ empty for a later global, and
// startReread retries on the next tick.
std::unique_ptr<PipeWireDefaultNodes::Binding> PipeWireDefaultNodes::bind(std::uint32_t id) {
  auto binding = std::make_unique<Binding>();
  binding->owner = this;
  binding->globalID = id;
  binding->metadata =
      static_cast<pw_metadata*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  if (!binding->metadata) return nullptr;
  static const pw_metadata_events events = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    // The user data is the Binding, not the owner, so heard() knows whose names to copy.
    e.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) -> int {
      auto* binding = static_cast<Binding*>(data);
      if (subject != PW_ID_CORE) return 0;
      if (!key) {  // everything cleared
        binding->names = {};
      } else if (std::strcmp(key, kSinkKey) == 0) {
        binding->names.sink = nodeName(value);
      } else if (std::strcmp(key, kSourceKey) == 0) {
        binding->names.source = nodeName(value);
      } else {
        // Other keys change nothing and skip heard().
        return 0;
      }
      binding->owner->heard(*binding, key ? key : "");
      return 0;
    };
    return e;
  }();
  pw_metadata_add_listener(binding->metadata, &binding->listener, &events, binding.get());
  return binding;
}

void PipeWireDefaultNodes::heard(const Binding& binding, const char* key) {
  // Only the key that changed: the other binding may have heard the other key later.
  Names names = this->names();
  // Example: names_ is {a, s}, and a binding with {c, b} hears the source key: the result is {a,
  // b}. An empty key copies both.
  if (!*key || std::strcmp(key, kSinkKey) == 0) names.sink = binding.names.sink;
  if (!*key || std::strcmp(key, kSourceKey) == 0) names.source = binding.names.source;
  set(std::move(names));
}

void PipeWireDefaultNodes::startReread() {
  // At most one reread at a time, and none without a binding or a live connection.
  if (!binding_ || reread_ || !connection_->isConnected()) return;
  reread_ = bind(binding_->globalID);
  // The server answers the sync once the new binding has been given every value.
  if (reread_) rereadSeq_ = pw_core_sync(connection_->core(), PW_ID_CORE, 0);
}

void PipeWireDefaultNodes::finishReread() {
  // The new binding heard every value there is, and every change since (also those the old one
  // may not have heard): it takes over.
  binding_ = std::move(reread_);
  set(binding_->names);
}

void PipeWireDefaultNodes::set(Names names) {
  {
    std::lock_guard lock(namesMutex_);
    // Equal names skip the callback. It runs after the mutex is released, so `changed` may call
    // names() and the mutex stays a leaf lock.
    if (names.sink == names_.sink && names.source == names_.source) return;
    names_ = std::move(names);
  }
  if (changed_) changed_();
}

}  // namespace orvella::pipewire
