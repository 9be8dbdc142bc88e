/*
 * Mirrors the PipeWire session's audio nodes into an AudioHardware registry. Registry events on
 * the loop thread feed addNode, which classifies each node by media class, builds a
 * PipeWireAudioDevice with a volume writer, binds a node proxy whose info and Props events update
 * the device, and publishes it. Global removal, or a closed core connection, withdraws the
 * affected devices. Default device names come from PipeWireDefaultNodes, reach the loop thread
 * through a shared `Owner` that the destructor clears, and are matched against `nodes_` by
 * applyDefaults after each change.
 */
#include "platform/pipewire/PipeWireAudioHardware.h"

#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <cstring>


namespace orvella::pipewire {
namespace {

struct Classification {
  bool audio = false;
  PipeWireAudioDevice::Kind kind = PipeWireAudioDevice::Kind::source;
  bool hidden = false;
};

// A null or unrecognised media class yields `audio == false`, and addNode then ignores the node.
Classification classify(const char* mediaClass) {
  if (!mediaClass) return {};
  const std::string c = mediaClass;
  if (c == "Audio/Source" || c == "Audio/Source/Virtual") return {true, PipeWireAudioDevice::Kind::source, false};
  if (c == "Audio/Sink") return {true, PipeWireAudioDevice::Kind::sink, false};
  if (c == PipeWireAudioHardware::kHiddenSinkMediaClass) return {true, PipeWireAudioDevice::Kind::sink, true};
  return {};
}

std::string text(const spa_dict& props, const char* key) {
  // A missing key becomes "", which addNode treats as "no name".
  const char* value = spa_dict_lookup(&props, key);
  return value ? value : "";
}

// The channel volumes of a Props param; empty when it carries none.
std::vector<float> channelVolumes(const spa_pod* param) {
  if (!param || !spa_pod_is_object(param)) return {};
  const auto* object = reinterpret_cast<const spa_pod_object*>(param);
  const spa_pod_prop* prop = nullptr;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    if (prop->key != SPA_PROP_channelVolumes) continue;
    float volumes[SPA_AUDIO_MAX_CHANNELS];
    // `n` is the number of floats copied, at most SPA_AUDIO_MAX_CHANNELS. A copy of zero gives an
    // empty vector, which callers treat as carrying no volumes.
    const std::uint32_t n = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, SPA_AUDIO_MAX_CHANNELS);
    return std::vector<float>(volumes, volumes + n);
  }
  return {};
}

}  // namespace

// A bound node proxy that volume writes can reach while it lives (loop lock).
struct NodeHandle {
  // Shared between the Node and every posted volume write. The Node's destructor nulls it, so a
  // write that arrives later finds null and does nothing.
  pw_node* node = nullptr;
};

struct PipeWireAudioHardware::Node {
  PipeWireAudioHardware* owner = nullptr;
  std::uint32_t globalID = 0;
  // Created with the Node so the writer lambda can capture the handle before the bind happens.
  std::shared_ptr<NodeHandle> handle = std::make_shared<NodeHandle>();
  spa_hook nodeListener{};
  std::shared_ptr<PipeWireAudioDevice> device;

  ~Node() {
    // Nothing to undo if the bind failed. Otherwise the listener is removed before the proxy is
    // destroyed, so no event can reach this freed Node.
    if (!handle->node) return;
    spa_hook_remove(&nodeListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(handle->node));
    handle->node = nullptr;
  }
};

std::unique_ptr<PipeWireAudioHardware> PipeWireAudioHardware::connect(std::shared_ptr<AudioHardware> hardware,
                                                                      std::string* error) {
  auto connection = PipeWireConnection::connect("Orvella", error);
  if (!connection) return nullptr;
  // A second connection carries the sources' capture streams. If either connection fails, the
  // result is null and `error` holds the reason.
  auto captureConnection = PipeWireConnection::connect("Orvella capture", error);
  if (!captureConnection) return nullptr;
  return std::make_unique<PipeWireAudioHardware>(std::move(connection), std::move(captureConnection), std::move(hardware));
}

PipeWireAudioHardware::PipeWireAudioHardware(std::shared_ptr<PipeWireConnection> connection,
                                             std::shared_ptr<PipeWireConnection> captureConnection,
                                             std::shared_ptr<AudioHardware> hardware)
    : connection_(std::move(connection)), captureConnection_(std::move(captureConnection)), hardware_(std::move(hardware)) {
  // Static tables shared by every instance; the `data` pointer passed with each listener selects
  // the instance.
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
    return e;
  }();
  // Its changes are taken on this connection's loop thread, where the nodes are.
  defaults_ = PipeWireDefaultNodes::connect([connection = connection_, owner = owner_] {
    connection->post([owner] {
      if (owner->provider) owner->provider->takeDefaults();
    });
  });
  // The loop lock is held so that no registry event runs before the listeners and `registry_` are
  // in place.
  PipeWireConnection::Lock lock(*connection_);
  owner_->provider = this;
  pw_core_add_listener(connection_->core(), &coreListener_, &coreEvents, this);
  registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  takeDefaults();  // a change heard before the provider was ready
}

PipeWireAudioHardware::~PipeWireAudioHardware() {
  {
    PipeWireConnection::Lock lock(*connection_);
    // `provider` is cleared first, under the lock, so a defaults post already queued does nothing
    // from here on.
    owner_->provider = nullptr;
  }
  defaults_.reset();  // with no loop lock held: its connection lets the server finish first
  PipeWireConnection::Lock lock(*connection_);
  // Withdraws the devices and destroys the node proxies while the registry proxy still exists.
  removeEverything();
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  spa_hook_remove(&coreListener_);
}

bool PipeWireAudioHardware::synchronize(std::chrono::milliseconds timeout) {
  // The first answer brings the globals (and so the bind requests); the second the bound
  // objects' info and params.
  if (!connection_->roundTrip(timeout) || !connection_->roundTrip(timeout)) return false;
  // The defaults are read on their own connection, so that connection must also have caught up
  // before they are taken.
  if (defaults_ && !defaults_->synchronize(timeout)) return false;
  PipeWireConnection::Lock lock(*connection_);
  takeDefaults();
  return true;
}

void PipeWireAudioHardware::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const spa_dict* props) {
  auto* self = static_cast<PipeWireAudioHardware*>(data);
  // Only node globals that carry properties are considered.
  if (!props || !type) return;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) self->addNode(id, *props);
}

void PipeWireAudioHardware::onGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<PipeWireAudioHardware*>(data);
  auto it = self->nodes_.find(id);
  if (it == self->nodes_.end()) return;
  // The Node is moved out so it outlives the withdrawal. Its destructor, which destroys the proxy,
  // runs at the end of this function.
  const auto node = std::move(it->second);
  self->nodes_.erase(it);
  self->hardware_->withdraw(node->device->objectID());
  // If the removed node was a default, that default now resolves to kAudioObjectUnknown.
  self->applyDefaults();
}

void PipeWireAudioHardware::onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
  // EPIPE on the core means the server closed the connection, so every device is withdrawn.
  if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireAudioHardware*>(data)->removeEverything();
}

void PipeWireAudioHardware::addNode(std::uint32_t id, const spa_dict& props) {
  const Classification c = classify(spa_dict_lookup(&props, PW_KEY_MEDIA_CLASS));
  const std::string name = text(props, PW_KEY_NODE_NAME);
  // Non-audio nodes, nameless nodes and ids already held are all skipped.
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
  // A source's capture stream on the capture connection (see the header).
  node->device = std::make_shared<PipeWireAudioDevice>(
      c.kind == PipeWireAudioDevice::Kind::source ? captureConnection_ : connection_, std::move(description), std::move(writer));

  // If the bind fails, the device is still published. It then gets no state or volume reports, and
  // so has no volume properties.
  node->handle->node = static_cast<pw_node*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (node->handle->node) {
    static const pw_node_events nodeEvents = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = [](void* data, const pw_node_info* info) {
        auto* n = static_cast<Node*>(data);
        // Only the running state counts as running; idle and suspended read as not running.
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) n->device->setRunning(info->state == PW_NODE_STATE_RUNNING);
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
          if (const char* d = spa_dict_lookup(info->props, PW_KEY_NODE_DESCRIPTION)) n->device->setDescription(d);
        }
      };
      e.param = [](void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        if (id != SPA_PARAM_Props) return;
        auto volumes = channelVolumes(param);
        // A Props param without channel volumes leaves the stored volumes untouched.
        if (!volumes.empty()) static_cast<Node*>(data)->device->setChannelVolumes(std::move(volumes));
      };
      return e;
    }();
    pw_node_add_listener(node->handle->node, &node->nodeListener, &nodeEvents, node.get());
    std::uint32_t params[] = {SPA_PARAM_Props};
    // Subscribing makes every later Props change, including volume changes, arrive as a param
    // event.
    pw_node_subscribe_params(node->handle->node, params, 1);
  }
  // If publishing fails, `node` is dropped here and its destructor undoes the bind.
  if (hardware_->publish(node->device) != kAudioHardwareNoError) return;
  nodes_.emplace(id, std::move(node));
  // A node that appears after the default names arrived can now become the default.
  applyDefaults();
}

void PipeWireAudioHardware::takeDefaults() {
  // Skipped when there is no defaults reader, or when the session is already gone.
  if (!defaults_ || !connection_->isConnected()) return;
  auto names = defaults_->names();
  defaultSink_ = std::move(names.sink);
  defaultSource_ = std::move(names.source);
  applyDefaults();
}

void PipeWireAudioHardware::applyDefaults() {
  auto find = [&](const std::string& name, PipeWireAudioDevice::Kind kind) {
    for (const auto& [id, node] : nodes_) {
      const auto& d = *node->device;
      // Only a visible node of the matching kind can be a default, so the hidden feeder sink never
      // becomes the output.
      if (d.kind() == kind && !d.hidden() && d.nodeName() == name) return d.objectID();
    }
    // This also covers an empty default name and a default node that is not published yet.
    return kAudioObjectUnknown;
  };
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeInput, find(defaultSource_, PipeWireAudioDevice::Kind::source));
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeOutput, find(defaultSink_, PipeWireAudioDevice::Kind::sink));
}

void PipeWireAudioHardware::removeEverything() {
  // The map is moved out and then cleared, so `nodes_` is empty before any withdrawal. The Nodes,
  // and with them their proxies, are destroyed when `nodes` goes out of scope.
  auto nodes = std::move(nodes_);
  nodes_.clear();
  for (auto& [id, node] : nodes) hardware_->withdraw(node->device->objectID());
  defaultSink_.clear();
  defaultSource_.clear();
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeInput, kAudioObjectUnknown);
  hardware_->setDefaultDevice(kAudioObjectPropertyScopeOutput, kAudioObjectUnknown);
}

}  // namespace orvella::pipewire
