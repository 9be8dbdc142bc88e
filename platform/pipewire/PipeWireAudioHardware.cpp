#include "platform/pipewire/PipeWireAudioHardware.h"

#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <cstring>

#include "platform/json/Json.h"

namespace orvella::pipewire {
namespace {

constexpr const char* kDefaultSinkKey = "default.audio.sink";
constexpr const char* kDefaultSourceKey = "default.audio.source";
// How often the defaults are read afresh (PipeWireAudioHardware.h says why).
constexpr timespec kRereadInterval{1, 0};

struct Classification {
  bool audio = false;
  PipeWireAudioDevice::Kind kind = PipeWireAudioDevice::Kind::source;
  bool hidden = false;
};

Classification classify(const char* mediaClass) {
  if (!mediaClass) return {};
  const std::string c = mediaClass;
  if (c == "Audio/Source" || c == "Audio/Source/Virtual") return {true, PipeWireAudioDevice::Kind::source, false};
  if (c == "Audio/Sink") return {true, PipeWireAudioDevice::Kind::sink, false};
  if (c == PipeWireAudioHardware::kHiddenSinkMediaClass) return {true, PipeWireAudioDevice::Kind::sink, true};
  return {};
}

std::string text(const spa_dict& props, const char* key) {
  const char* value = spa_dict_lookup(&props, key);
  return value ? value : "";
}

// The node name inside a "default" metadata value ({"name": "alsa_output..."}).
std::string defaultNodeName(const char* value) {
  if (!value) return {};
  const auto parsed = json::parse(value);
  if (!parsed || !parsed->is_object()) return {};
  const auto name = parsed->find("name");
  return name != parsed->end() && name->is_string() ? name->get<std::string>() : std::string();
}

// The channel volumes of a Props param; empty when it carries none.
std::vector<float> channelVolumes(const spa_pod* param) {
  if (!param || !spa_pod_is_object(param)) return {};
  const auto* object = reinterpret_cast<const spa_pod_object*>(param);
  const spa_pod_prop* prop = nullptr;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    if (prop->key != SPA_PROP_channelVolumes) continue;
    float volumes[SPA_AUDIO_MAX_CHANNELS];
    const std::uint32_t n = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, SPA_AUDIO_MAX_CHANNELS);
    return std::vector<float>(volumes, volumes + n);
  }
  return {};
}

}  // namespace

// A bound node proxy that volume writes can reach while it lives (loop lock).
struct NodeHandle {
  pw_node* node = nullptr;
};

struct PipeWireAudioHardware::Node {
  PipeWireAudioHardware* owner = nullptr;
  std::uint32_t globalID = 0;
  std::shared_ptr<NodeHandle> handle = std::make_shared<NodeHandle>();
  spa_hook nodeListener{};
  std::shared_ptr<PipeWireAudioDevice> device;

  ~Node() {
    if (!handle->node) return;
    spa_hook_remove(&nodeListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(handle->node));
    handle->node = nullptr;
  }
};

struct PipeWireAudioHardware::Metadata {
  PipeWireAudioHardware* owner = nullptr;
  std::uint32_t globalID = 0;
  pw_metadata* metadata = nullptr;
  spa_hook listener{};
  // The default nodes as this binding heard them ("" while unset).
  std::string sink, source;

  ~Metadata() {
    if (!metadata) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
  }
};

std::unique_ptr<PipeWireAudioHardware> PipeWireAudioHardware::connect(std::shared_ptr<AudioHardware> hardware,
                                                                      std::string* error) {
  auto connection = PipeWireConnection::connect("Orvella", error);
  if (!connection) return nullptr;
  return std::make_unique<PipeWireAudioHardware>(std::move(connection), std::move(hardware));
}

PipeWireAudioHardware::PipeWireAudioHardware(std::shared_ptr<PipeWireConnection> connection,
                                             std::shared_ptr<AudioHardware> hardware)
    : connection_(std::move(connection)), hardware_(std::move(hardware)) {
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &PipeWireAudioHardware::onGlobal;
    e.global_remove = &PipeWireAudioHardware::onGlobalRemove;
    return e;
  }();
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &PipeWireAudioHardware::onCoreError;
    e.done = &PipeWireAudioHardware::onCoreDone;
    return e;
  }();
  PipeWireConnection::Lock lock(*connection_);
  pw_core_add_listener(connection_->core(), &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  pw_loop* loop = pw_thread_loop_get_loop(connection_->threadLoop());
  rereadTimer_ = pw_loop_add_timer(loop, &PipeWireAudioHardware::onRereadTimer, this);
  timespec first = kRereadInterval, interval = kRereadInterval;
  if (rereadTimer_) pw_loop_update_timer(loop, rereadTimer_, &first, &interval, false);
}

PipeWireAudioHardware::~PipeWireAudioHardware() {
  PipeWireConnection::Lock lock(*connection_);
  if (rereadTimer_) pw_loop_destroy_source(pw_thread_loop_get_loop(connection_->threadLoop()), rereadTimer_);
  removeEverything();
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  spa_hook_remove(&coreListener_);
}

bool PipeWireAudioHardware::synchronize(std::chrono::milliseconds timeout) const {
  // The first answer brings the globals (and so the bind requests); the second the bound
  // objects' info and params.
  return connection_->roundTrip(timeout) && connection_->roundTrip(timeout);
}

void PipeWireAudioHardware::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const spa_dict* props) {
  auto* self = static_cast<PipeWireAudioHardware*>(data);
  if (!props || !type) return;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    self->addNode(id, *props);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !self->metadata_) {
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (name && std::strcmp(name, "default") == 0) self->metadata_ = self->bindMetadata(id);
  }
}

void PipeWireAudioHardware::onGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<PipeWireAudioHardware*>(data);
  if (self->metadata_ && self->metadata_->globalID == id) {
    self->metadata_.reset();
    self->reread_.reset();
    return;
  }
  auto it = self->nodes_.find(id);
  if (it == self->nodes_.end()) return;
  const auto node = std::move(it->second);
  self->nodes_.erase(it);
  self->hardware_->withdraw(node->device->objectID());
  self->applyDefaults();
}

void PipeWireAudioHardware::onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
  if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireAudioHardware*>(data)->removeEverything();
}

void PipeWireAudioHardware::onCoreDone(void* data, std::uint32_t id, int seq) {
  auto* self = static_cast<PipeWireAudioHardware*>(data);
  if (id == PW_ID_CORE && self->reread_ && seq == self->rereadSeq_) self->finishReread();
}

void PipeWireAudioHardware::onRereadTimer(void* data, std::uint64_t) {
  static_cast<PipeWireAudioHardware*>(data)->startReread();
}

void PipeWireAudioHardware::addNode(std::uint32_t id, const spa_dict& props) {
  const Classification c = classify(spa_dict_lookup(&props, PW_KEY_MEDIA_CLASS));
  const std::string name = text(props, PW_KEY_NODE_NAME);
  if (!c.audio || name.empty() || nodes_.count(id)) return;

  auto node = std::make_unique<Node>();
  node->owner = this;
  node->globalID = id;
  PipeWireAudioDevice::Node description{name, text(props, PW_KEY_NODE_DESCRIPTION), c.kind, c.hidden};
  // Volume writes run on the loop thread and reach the node while its proxy lives.
  auto writer = [connection = connection_, handle = node->handle](std::vector<float> volumes) {
    connection->post([handle, volumes = std::move(volumes)] {
      if (!handle->node || volumes.empty()) return;
      std::uint8_t buffer[1024];
      spa_pod_builder builder{};
      spa_pod_builder_init(&builder, buffer, sizeof buffer);
      const auto* props = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props, SPA_PROP_channelVolumes,
          SPA_POD_Array(sizeof(float), SPA_TYPE_Float, static_cast<std::uint32_t>(volumes.size()), volumes.data())));
      pw_node_set_param(handle->node, SPA_PARAM_Props, 0, props);
    });
  };
  node->device = std::make_shared<PipeWireAudioDevice>(connection_, std::move(description), std::move(writer));

  node->handle->node = static_cast<pw_node*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (node->handle->node) {
    static const pw_node_events nodeEvents = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = [](void* data, const pw_node_info* info) {
        auto* n = static_cast<Node*>(data);
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) n->device->setRunning(info->state == PW_NODE_STATE_RUNNING);
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
          if (const char* d = spa_dict_lookup(info->props, PW_KEY_NODE_DESCRIPTION)) n->device->setDescription(d);
        }
      };
      e.param = [](void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        if (id != SPA_PARAM_Props) return;
        auto volumes = channelVolumes(param);
        if (!volumes.empty()) static_cast<Node*>(data)->device->setChannelVolumes(std::move(volumes));
      };
      return e;
    }();
    pw_node_add_listener(node->handle->node, &node->nodeListener, &nodeEvents, node.get());
    std::uint32_t params[] = {SPA_PARAM_Props};
    pw_node_subscribe_params(node->handle->node, params, 1);
  }
  if (hardware_->publish(node->device) != kAudioHardwareNoError) return;
  nodes_.emplace(id, std::move(node));
  applyDefaults();
}

std::unique_ptr<PipeWireAudioHardware::Metadata> PipeWireAudioHardware::bindMetadata(std::uint32_t id) {
  auto binding = std::make_unique<Metadata>();
  binding->owner = this;
  binding->globalID = id;
  binding->metadata =
      static_cast<pw_metadata*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  if (!binding->metadata) return nullptr;
  static const pw_metadata_events events = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) -> int {
      auto* binding = static_cast<Metadata*>(data);
      if (subject != PW_ID_CORE) return 0;
      if (!key) {  // everything cleared
        binding->sink.clear();
        binding->source.clear();
      } else if (std::strcmp(key, kDefaultSinkKey) == 0) {
        binding->sink = defaultNodeName(value);
      } else if (std::strcmp(key, kDefaultSourceKey) == 0) {
        binding->source = defaultNodeName(value);
      } else {
        return 0;
      }
      binding->owner->defaultHeard(*binding, key ? key : "");
      return 0;
    };
    return e;
  }();
  pw_metadata_add_listener(binding->metadata, &binding->listener, &events, binding.get());
  return binding;
}

void PipeWireAudioHardware::defaultHeard(const Metadata& binding, const char* key) {
  // Only the key that changed: the other binding may have heard the other key later.
  if (!*key || std::strcmp(key, kDefaultSinkKey) == 0) defaultSink_ = binding.sink;
  if (!*key || std::strcmp(key, kDefaultSourceKey) == 0) defaultSource_ = binding.source;
  applyDefaults();
}

void PipeWireAudioHardware::startReread() {
  if (!metadata_ || reread_ || !connection_->isConnected()) return;
  reread_ = bindMetadata(metadata_->globalID);
  // The server answers the sync once the new binding has been given every value.
  if (reread_) rereadSeq_ = pw_core_sync(connection_->core(), PW_ID_CORE, 0);
}

void PipeWireAudioHardware::finishReread() {
  // The new binding heard every value there is, and every change since (also those the old one
  // may not have heard): it takes over.
  metadata_ = std::move(reread_);
  defaultSink_ = metadata_->sink;
  defaultSource_ = metadata_->source;
  applyDefaults();
}

void PipeWireAudioHardware::applyDefaults() {
  auto find = [&](const std::string& name, PipeWireAudioDevice::Kind kind) {
    for (const auto& [id, node] : nodes_) {
      const auto& d = *node->device;
      if (d.kind() == kind && !d.hidden() && d.nodeName() == name) return d.objectID();
    }
    return kAudioObjectUnknown;
  };
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeInput, find(defaultSource_, PipeWireAudioDevice::Kind::source));
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeOutput, find(defaultSink_, PipeWireAudioDevice::Kind::sink));
}

void PipeWireAudioHardware::removeEverything() {
  reread_.reset();
  metadata_.reset();
  auto nodes = std::move(nodes_);
  nodes_.clear();
  for (auto& [id, node] : nodes) hardware_->withdraw(node->device->objectID());
  defaultSink_.clear();
  defaultSource_.clear();
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeInput, kAudioObjectUnknown);
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeOutput, kAudioObjectUnknown);
}

}  // namespace orvella::pipewire
