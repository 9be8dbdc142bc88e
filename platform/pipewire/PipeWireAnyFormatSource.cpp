#include "platform/pipewire/PipeWireAnyFormatSource.h"

#include <pipewire/extensions/metadata.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvella::pipewire {
namespace {

const char* dictValue(const spa_dict* props, const char* key) { return props ? spa_dict_lookup(props, key) : nullptr; }

std::uint32_t dictID(const spa_dict* props, const char* key) {
  const char* value = dictValue(props, key);
  if (!value || !*value) return SPA_ID_INVALID;
  char* end = nullptr;
  const unsigned long id = std::strtoul(value, &end, 10);
  return end && *end == '\0' ? static_cast<std::uint32_t>(id) : SPA_ID_INVALID;
}

// Whether a node has no media type as the session manager sees it (WirePlumber 0.4 takes it from
// media.type, else from the media class), and its media class begins with `kind`. The session
// manager links such a client only to such a node.
bool withoutMediaType(const spa_dict* props, const char* kind) {
  const char* mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
  if (!mediaClass || std::strncmp(mediaClass, kind, std::strlen(kind)) != 0 || dictValue(props, PW_KEY_MEDIA_TYPE)) {
    return false;
  }
  for (const char* type : {"Audio", "Video", "Midi"}) {
    if (std::strstr(mediaClass, type)) return false;
  }
  return true;
}

}  // namespace

// Free nodes kept ready besides the first.
constexpr std::ptrdiff_t kSpareNodes = 2;

struct PipeWireAnyFormatSource::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<PipeWireConnection> c, PipeWireVideoSource::Description d, rt::DispatchQueue q, WatchedChanged w)
      : connection(std::move(c)), description(std::move(d)), queue(std::move(q)), watchedChanged(std::move(w)),
        width(description.width), height(description.height) {}

  ~State() {
    std::vector<std::unique_ptr<PipeWireVideoSource>> gone;
    {
      PipeWireConnection::Lock lock(*connection);
      closed = true;
      clients.clear();
      if (metadata) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
      metadata = nullptr;
      if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
      }
      gone = std::move(nodes);
    }
    gone.clear();  // each takes the lock itself
  }

  // A node, with the hooks that tie it to this pool.
  std::unique_ptr<PipeWireVideoSource> makeNode(std::string* error) {
    auto d = description;
    d.width = width;
    d.height = height;
    d.linkFailed = [this](std::uint32_t client) { return linkFailed(client); };
    std::weak_ptr<State> weak = weak_from_this();
    return PipeWireVideoSource::make(connection, std::move(d), queue,
                                     [weak](bool) {
                                       if (auto self = weak.lock()) self->nodeWatchedChanged();
                                     },
                                     error);
  }

  // A node of our name and class in the session (ours, or another process's).
  struct Node {
    std::string serial;
    std::uint32_t outputPort = SPA_ID_INVALID;
  };

  // A client's input stream without a media type: followed until it is known whether it asks for
  // this source, and then sent to a node of its own.
  struct Client {
    State* owner = nullptr;
    std::uint32_t id = SPA_ID_INVALID;
    pw_proxy* node = nullptr;  // bound for its properties
    spa_hook listener{};
    std::uint32_t inputPort = SPA_ID_INVALID;
    bool asksForUs = false;
    std::uint32_t sentTo = SPA_ID_INVALID;  // our node named as its target, or linked to it here
    bool metadataSet = false;
    bool needsLink = false;  // the session manager's link to a node in use failed
    pw_proxy* link = nullptr;  // the link made here, which goes with the proxy

    ~Client() {
      if (metadataSet && owner->metadata) pw_metadata_set_property(owner->metadata, id, PW_KEY_TARGET_OBJECT, nullptr, nullptr);
      if (link) pw_proxy_destroy(link);
      if (node) {
        spa_hook_remove(&listener);
        pw_proxy_destroy(node);
      }
    }
    static void info(void* data, const pw_node_info* info) {
      auto* client = static_cast<Client*>(data);
      if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || client->asksForUs) return;
      client->asksForUs = client->owner->isOurs(dictValue(info->props, PW_KEY_TARGET_OBJECT)) ||
                          client->owner->isOurs(dictValue(info->props, "node.target"));
      if (client->asksForUs) client->owner->placeWaiting();
    }
  };

  // Loop lock held, as everything below unless said otherwise.
  bool isOurs(const char* target) const {
    if (!target || !*target) return false;
    if (description.name == target) return true;
    for (const auto& node : nodes) {
      const std::uint32_t id = node->nodeID();
      auto known = namedNodes.find(id);
      if (known != namedNodes.end() && (known->second.serial == target || std::to_string(id) == target)) return true;
    }
    return false;
  }
  std::size_t linksOf(std::uint32_t node) const {
    return static_cast<std::size_t>(
        std::count_if(linkOutputs.begin(), linkOutputs.end(), [&](const auto& link) { return link.second == node; }));
  }
  bool sentTo(std::uint32_t node) const {
    return std::any_of(clients.begin(), clients.end(), [&](const auto& c) { return c.second->sentTo == node; });
  }
  bool isFree(std::uint32_t node) const { return linksOf(node) == 0 && !sentTo(node); }
  // A free node of ours whose serial and output port are known, not the first: that one is kept
  // for a client the session manager links by name before it reads where it is sent.
  std::uint32_t freeNode() const {
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      const std::uint32_t id = nodes[i]->nodeID();
      auto known = namedNodes.find(id);
      if (id != SPA_ID_INVALID && known != namedNodes.end() && known->second.outputPort != SPA_ID_INVALID && isFree(id)) return id;
    }
    return SPA_ID_INVALID;
  }
  // Whether kSpareNodes nodes are free, besides the first.
  bool hasSpareNodes() const {
    return std::count_if(nodes.begin() + (nodes.empty() ? 0 : 1), nodes.end(),
                         [&](const auto& node) { return isFree(node->nodeID()); }) >= kSpareNodes;
  }

  // The session manager linked a client to a node of ours and PipeWire failed the link.
  bool linkFailed(std::uint32_t id) {
    auto client = clients.find(id);
    // A client with a media type failed for another reason, and one linked here failed on the
    // node it was given: both are told.
    if (closed || client == clients.end() || client->second->link) return false;
    // The session manager took another node than the one named to it, in use by now: the client
    // is linked here, to the node named, or to another free one.
    client->second->needsLink = true;
    client->second->asksForUs = true;
    if (!place(*client->second) && !growing && nodes.size() >= kMaxNodes) return false;  // every node in use: told
    keepSpareNodes();
    return true;
  }

  // Gives `client` a free node of its own: names it as its target in the session's "default"
  // metadata (the session manager links it there), or, once the session manager's link failed,
  // links it there here. False when no node is free yet.
  bool place(Client& client) {
    if (client.needsLink && !client.link) {
      std::uint32_t node = client.sentTo;
      if (node == SPA_ID_INVALID || linksOf(node) > 0) {
        client.sentTo = SPA_ID_INVALID;
        node = freeNode();
      }
      if (node == SPA_ID_INVALID || client.inputPort == SPA_ID_INVALID) return false;
      client.link = makeLink(node, namedNodes[node].outputPort, client.id, client.inputPort);
      if (client.link) client.sentTo = node;
      return client.link != nullptr;
    }
    if (client.sentTo != SPA_ID_INVALID) return true;
    const std::uint32_t node = freeNode();
    if (node == SPA_ID_INVALID || !metadata) return false;
    client.sentTo = node;
    client.metadataSet = true;
    pw_metadata_set_property(metadata, client.id, PW_KEY_TARGET_OBJECT, "Spa:Id", namedNodes[node].serial.c_str());
    return true;
  }

  pw_proxy* makeLink(std::uint32_t outputNode, std::uint32_t outputPort, std::uint32_t inputNode, std::uint32_t inputPort) {
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);  // goes with the proxy
    if (!props) return nullptr;
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    auto* link = static_cast<pw_proxy*>(
        pw_core_create_object(connection->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    return link;
  }

  void placeWaiting() {
    for (auto& [id, client] : clients) {
      if (client->asksForUs) place(*client);
    }
    keepSpareNodes();
  }

  // Another node is made when fewer than kSpareNodes are free, so that the next watchers, also
  // two that come at once, have one each.
  void keepSpareNodes() {
    if (closed || growing || hasSpareNodes() || nodes.size() >= kMaxNodes) return;
    growing = true;
    queue.async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->grow();
    });
  }

  // On the queue.
  void grow() {
    std::string error;
    auto node = makeNode(&error);
    PipeWireConnection::Lock lock(*connection);
    growing = false;
    if (closed || !node) return;
    nodes.push_back(std::move(node));
    placeWaiting();
  }

  // On the queue: a node's watcher came or went.
  void nodeWatchedChanged() {
    trim();
    bool nowWatched = false;
    {
      PipeWireConnection::Lock lock(*connection);
      if (closed) return;
      nowWatched = std::any_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->watched(); });
    }
    if (watchedChanged) watchedChanged(nowWatched);
  }

  // Once a link or a client has gone.
  void scheduleTrim() {
    queue.async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->trim();
    });
  }

  // On the queue.
  void trim() {
    std::vector<std::unique_ptr<PipeWireVideoSource>> gone;
    {
      PipeWireConnection::Lock lock(*connection);
      if (closed) return;
      // Free nodes beyond kSpareNodes go, besides the first, the one the session manager finds by
      // name.
      std::size_t kept = 0;
      for (auto it = nodes.begin() + (nodes.empty() ? 0 : 1); it != nodes.end();) {
        const bool free = !(*it)->watched() && isFree((*it)->nodeID());
        if (free && kept == static_cast<std::size_t>(kSpareNodes)) {
          gone.push_back(std::move(*it));
          it = nodes.erase(it);
          continue;
        }
        kept += free ? 1 : 0;
        ++it;
      }
    }
  }

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto* self = static_cast<State*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* name = dictValue(props, PW_KEY_NODE_NAME);
      const char* mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
      const char* serial = dictValue(props, PW_KEY_OBJECT_SERIAL);
      if (name && mediaClass && self->description.name == name && self->description.mediaClass == mediaClass) {
        self->namedNodes[id].serial = serial ? serial : "";
      } else if (withoutMediaType(props, "Stream/Input")) {
        self->follow(id);
      } else if (withoutMediaType(props, "Stream/Output")) {
        self->otherOutputs.insert(id);
      }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      const std::uint32_t node = dictID(props, PW_KEY_NODE_ID);
      const char* direction = dictValue(props, PW_KEY_PORT_DIRECTION);
      if (!direction) return;
      if (auto known = self->namedNodes.find(node); known != self->namedNodes.end() && std::strcmp(direction, "out") == 0) {
        if (known->second.outputPort == SPA_ID_INVALID) known->second.outputPort = id;
      } else if (auto client = self->clients.find(node); client != self->clients.end() && std::strcmp(direction, "in") == 0) {
        if (client->second->inputPort == SPA_ID_INVALID) client->second->inputPort = id;
      } else {
        return;
      }
      self->placeWaiting();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      const std::uint32_t output = dictID(props, PW_KEY_LINK_OUTPUT_NODE);
      if (self->namedNodes.count(output)) {
        self->linkOutputs[id] = output;
        self->keepSpareNodes();
      }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !self->metadata) {
      const char* name = dictValue(props, "metadata.name");
      if (name && std::strcmp(name, "default") == 0) {
        self->metadata =
            static_cast<pw_metadata*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (self->metadata) self->metadataID = id;
        self->placeWaiting();
      }
    }
  }

  // Binds a client's node for its properties (its target is not among the registry's).
  void follow(std::uint32_t id) {
    auto client = std::make_unique<Client>();
    client->owner = this;
    client->id = id;
    client->node = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!client->node) return;
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &Client::info;
      return e;
    }();
    pw_proxy_add_object_listener(client->node, &client->listener, &events, client.get());
    // While the nodes of this source are the only ones such a client can be linked to, it is sent
    // to a free one at once: the session manager decides where it goes about when its properties
    // arrive here, and would take the first node, in use by then, if it decided first.
    client->asksForUs = otherOutputs.empty();
    Client& placed = *client;
    clients[id] = std::move(client);
    if (placed.asksForUs) placeWaiting();
  }

  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<State*>(data);
    self->namedNodes.erase(id);
    self->otherOutputs.erase(id);
    if (self->linkOutputs.erase(id) + self->clients.erase(id) > 0) self->scheduleTrim();
    // A client's target in the metadata went with it above: ids are used again.
    if (id == self->metadataID && self->metadata) {
      for (auto& [client, c] : self->clients) c->metadataSet = false;
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->metadata));
      self->metadata = nullptr;
      self->metadataID = SPA_ID_INVALID;
    }
  }

  const std::shared_ptr<PipeWireConnection> connection;
  const PipeWireVideoSource::Description description;
  const rt::DispatchQueue queue;
  const WatchedChanged watchedChanged;

  // Loop lock.
  bool closed = false;
  bool growing = false;
  int width, height;  // for nodes made from now on
  std::vector<std::unique_ptr<PipeWireVideoSource>> nodes;
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  pw_metadata* metadata = nullptr;  // the session's "default"
  std::uint32_t metadataID = SPA_ID_INVALID;
  std::map<std::uint32_t, Node> namedNodes;                   // nodes of our name and class, by id
  std::map<std::uint32_t, std::uint32_t> linkOutputs;     // links from those: link id -> node id
  std::map<std::uint32_t, std::unique_ptr<Client>> clients;  // inputs without a media type, by node id
  std::set<std::uint32_t> otherOutputs;  // other processes' outputs without a media type, by node id
};

std::unique_ptr<PipeWireAnyFormatSource> PipeWireAnyFormatSource::make(std::shared_ptr<PipeWireConnection> connection,
                                                                       PipeWireVideoSource::Description description,
                                                                       rt::DispatchQueue queue, WatchedChanged watchedChanged,
                                                                       std::string* error) {
  auto state = std::make_shared<State>(std::move(connection), std::move(description), std::move(queue),
                                       std::move(watchedChanged));
  auto first = state->makeNode(error);
  if (!first) return nullptr;
  PipeWireConnection::Lock lock(*state->connection);
  state->nodes.push_back(std::move(first));
  static const pw_registry_events events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &State::onGlobal;
    e.global_remove = &State::onGlobalRemove;
    return e;
  }();
  state->registry = pw_core_get_registry(state->connection->core(), PW_VERSION_REGISTRY, 0);
  if (state->registry) pw_registry_add_listener(state->registry, &state->registryListener, &events, state.get());
  state->keepSpareNodes();
  return std::unique_ptr<PipeWireAnyFormatSource>(new PipeWireAnyFormatSource(std::move(state)));
}

PipeWireAnyFormatSource::PipeWireAnyFormatSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

PipeWireAnyFormatSource::~PipeWireAnyFormatSource() = default;

void PipeWireAnyFormatSource::send(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds) {
  PipeWireConnection::Lock lock(*state_->connection);
  for (const auto& node : state_->nodes) node->send(frame, presentationNanoseconds);
}

void PipeWireAnyFormatSource::offer(int width, int height) {
  if (width <= 0 || height <= 0) return;
  PipeWireConnection::Lock lock(*state_->connection);
  state_->width = width;
  state_->height = height;
  for (const auto& node : state_->nodes) node->offer(width, height);
}

bool PipeWireAnyFormatSource::watched() const {
  PipeWireConnection::Lock lock(*state_->connection);
  return std::any_of(state_->nodes.begin(), state_->nodes.end(), [](const auto& node) { return node->watched(); });
}

bool PipeWireAnyFormatSource::connected() const { return state_->connection->isConnected(); }

std::size_t PipeWireAnyFormatSource::nodeCount() const {
  PipeWireConnection::Lock lock(*state_->connection);
  return state_->nodes.size();
}

std::uint64_t PipeWireAnyFormatSource::framesDelivered() const {
  PipeWireConnection::Lock lock(*state_->connection);
  std::uint64_t frames = 0;
  for (const auto& node : state_->nodes) frames += node->framesDelivered();
  return frames;
}

}  // namespace orvella::pipewire
