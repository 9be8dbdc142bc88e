#include "platform/pipewire/PipeWireAnyFormatSource.h"

#include <pipewire/extensions/metadata.h>
#include <pthread.h>
#include <spa/support/thread.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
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

// How long a node of ours is in the session before a client is sent to it through the metadata:
// the session manager makes a node linkable only some time after its output port appears here
// (2-21 ms later at load 3-12; it handles no client meanwhile), and it destroys a client sent to
// a node it does not know yet ("target not found"). A client that comes before goes where the
// session manager links it by name.
constexpr auto kKnownToSessionManager = std::chrono::milliseconds(100);
// How long a client sent through the metadata may stay without a link before it is linked here:
// the session manager links it within milliseconds, but now and then, at load, leaves it alone
// (PipeWire's clients then wait for ever: pipewiresrc gives up after 30 s).
constexpr auto kUnlinkedGrace = std::chrono::seconds(2);
// The real-time priority of the loop clients are followed on (PipeWire's data threads run at 88).
constexpr int kPlacementPriority = 20;
// Links made here for one client that PipeWire may fail (each on a node that had just been taken
// by another client) before the client is told why it gets no picture.
constexpr int kMostLinksHere = 3;

struct PipeWireAnyFormatSource::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<PipeWireConnection> c, std::shared_ptr<PipeWireConnection> p, PipeWireVideoSource::Description d,
        rt::DispatchQueue q, WatchedChanged w)
      : connection(std::move(c)), placement(std::move(p)), description(std::move(d)), queue(std::move(q)),
        watchedChanged(std::move(w)) {}

  ~State() {
    std::vector<std::unique_ptr<PipeWireVideoSource>> gone;
    {
      PipeWireConnection::Lock lock(*placement);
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
    gone.clear();  // each takes its connection's lock itself
  }

  // A node on `own`, with the hooks that tie it to this pool. Its events come on that connection,
  // with its loop's lock held: what they tell the pool is posted to the placement connection's loop.
  std::unique_ptr<PipeWireVideoSource> makeNode(std::size_t index, std::shared_ptr<PipeWireConnection> own,
                                                std::string* error) {
    auto d = description;
    d.name = nodeName(index);
    std::weak_ptr<State> weak = weak_from_this();
    d.linkFailed = [weak, placement = placement](std::uint32_t client, std::uint32_t link) {
      placement->post([weak, client, link] {
        if (auto state = weak.lock()) state->linkFailed(client, link);
      });
      return true;  // told there when nothing else can be done (linkFailed())
    };
    d.formatCleared = [weak, placement = placement] {
      placement->post([weak] {
        if (auto state = weak.lock()) state->placeWaiting();
      });
    };
    return PipeWireVideoSource::make(std::move(own), std::move(d), queue,
                                     [weak](bool) {
                                       if (auto self = weak.lock()) self->nodeWatchedChanged();
                                     },
                                     error);
  }

  // The name of the node made `index`th: the first bears this source's name, so that the session
  // manager, linking by name a client it handles before it is sent ahead, takes that node and no
  // other (it takes the first of the name it came to know, in use or not); the others' are
  // numbered ("<name>.2" on).
  std::string nodeName(std::size_t index) const {
    return index == 0 ? description.name : description.name + "." + std::to_string(index + 1);
  }
  bool isNodeName(const char* name) const {
    for (std::size_t i = 0; i < kMaxNodes; ++i) {
      if (nodeName(i) == name) return true;
    }
    return false;
  }

  // A node of our names and class in the session (ours, or another process's).
  struct Node {
    std::string serial;
    std::uint32_t outputPort = SPA_ID_INVALID;
    std::chrono::steady_clock::time_point ready{};  // once both are known
  };
  // A link from such a node.
  struct Link {
    std::uint32_t output = SPA_ID_INVALID;  // our node
    std::uint32_t input = SPA_ID_INVALID;   // the client's node
  };

  // A client's input stream without a media type: followed until it is known whether it asks for
  // this source, and then given a node of its own (its place).
  struct Client {
    State* owner = nullptr;
    std::uint32_t id = SPA_ID_INVALID;
    std::uint32_t clientObject = SPA_ID_INVALID;  // the PipeWire client it belongs to
    pw_proxy* node = nullptr;  // bound for its properties
    spa_hook listener{};
    std::uint32_t inputPort = SPA_ID_INVALID;
    bool asksForUs = false;
    bool autoconnect = true;  // false: it asks to be linked by hand only, and is never linked here unasked
    // Its place: the node it is sent to (named as its target in the metadata), or watches.
    std::uint32_t place = SPA_ID_INVALID;
    std::string target;      // the serial named in the metadata, empty while none
    bool needsLink = false;  // a link to it failed: it is linked here
    pw_proxy* link = nullptr;  // the link made here, which goes with the proxy
    int linksHere = 0;
    bool told = false;  // that every place is taken

    ~Client() {
      if (!target.empty() && owner->metadata) pw_metadata_set_property(owner->metadata, id, PW_KEY_TARGET_OBJECT, nullptr, nullptr);
      if (link) pw_proxy_destroy(link);
      if (node) {
        spa_hook_remove(&listener);
        pw_proxy_destroy(node);
      }
    }
    // Waiting for a place (sent nowhere yet, or its link failed and none is made here yet).
    bool waiting() const { return asksForUs && !told && (needsLink ? !link : place == SPA_ID_INVALID); }
    static void info(void* data, const pw_node_info* info) {
      auto* client = static_cast<Client*>(data);
      if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
      // Read as the session manager reads it: "true" in any case, or "1" (GStreamer's
      // stream-properties give "FALSE" for false, which was taken for true here, and such a client
      // was linked after all).
      const char* autoconnect = dictValue(info->props, PW_KEY_NODE_AUTOCONNECT);
      client->autoconnect = autoconnect && (strcasecmp(autoconnect, "true") == 0 || std::strcmp(autoconnect, "1") == 0);
      if (client->asksForUs) return;
      client->asksForUs = client->owner->isOurs(dictValue(info->props, PW_KEY_TARGET_OBJECT), true) ||
                          client->owner->isOurs(dictValue(info->props, "node.target"), false);
      if (client->asksForUs) client->owner->placeWaiting();
    }
  };

  // On the placement connection's loop thread, or with its lock held, as everything below unless
  // said otherwise. The node list is set once, with this lock held (a node's id and format are read
  // without its connection's lock).
  // Whether a client's target names this source: by its name, or a node of it by name, by serial
  // (as target.object does) or by id (as the older node.target does). Serials and ids are numbers
  // alike: the serial of another node may be the id of one of ours.
  bool isOurs(const char* target, bool serial) const {
    if (!target || !*target) return false;
    if (isNodeName(target)) return true;
    for (const auto& node : nodes) {
      const std::uint32_t id = node->nodeID();
      auto known = namedNodes.find(id);
      if (known != namedNodes.end() && (serial ? known->second.serial : std::to_string(id)) == target) return true;
    }
    return false;
  }
  // Whether a node of ours is in the session with what a client needs of it: its serial (for
  // the metadata) and its output port (for a link made here).
  bool ready(std::uint32_t node) const {
    auto known = namedNodes.find(node);
    return node != SPA_ID_INVALID && known != namedNodes.end() && !known->second.serial.empty() &&
           known->second.outputPort != SPA_ID_INVALID;
  }
  // Whether `node` serves or is promised to a client other than `client`: a link from it that
  // has not failed, or a client whose place it is.
  bool taken(std::uint32_t node, std::uint32_t client) const {
    return watchedByAnother(node, client) ||
           std::any_of(clients.begin(), clients.end(),
                       [&](const auto& c) { return c.first != client && !c.second->told && c.second->place == node; });
  }
  // Whether a link from `node` to another client than `client` stands (has not failed).
  bool watchedByAnother(std::uint32_t node, std::uint32_t client) const {
    return std::any_of(links.begin(), links.end(), [&](const auto& link) {
      return link.second.output == node && link.second.input != client && !failedLinks.count(link.first);
    });
  }
  // Free for `client`: neither taken nor still holding the format of a watcher that just left
  // (PipeWire 0.3.65 fails a client without a format on a node with one).
  bool isFree(std::uint32_t node, std::uint32_t client = SPA_ID_INVALID) const {
    return ready(node) && !taken(node, client) && !formatted(node);
  }
  bool formatted(std::uint32_t node) const {
    return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n->nodeID() == node && n->hasFormat(); });
  }
  bool knownToSessionManager(std::uint32_t node) const {
    auto known = namedNodes.find(node);
    return known != namedNodes.end() && std::chrono::steady_clock::now() - known->second.ready >= kKnownToSessionManager;
  }
  // The node the session manager takes for a client that names this source by its name, when it
  // handles the client before it is sent ahead: the one node of that name (see nodeName()).
  std::uint32_t byName() const { return nodes.empty() ? SPA_ID_INVALID : nodes.front()->nodeID(); }
  // A free node of ours for `client`, its own place first. With `toSend`, only one the session
  // manager knows. The node taken by name is kept free for clients the session manager links there
  // itself (a link to it in use fails, and the session manager then destroys the client): it is
  // given out last.
  std::uint32_t freeNode(const Client& client, bool toSend) const {
    const std::uint32_t keptFree = byName();
    auto usable = [&](std::uint32_t id) { return isFree(id, client.id) && (!toSend || knownToSessionManager(id)); };
    if (client.place != keptFree && usable(client.place)) return client.place;
    for (const auto& node : nodes) {
      if (node->nodeID() != keptFree && usable(node->nodeID())) return node->nodeID();
    }
    return usable(keptFree) ? keptFree : SPA_ID_INVALID;
  }
  // Every node is in the session, each watched by or promised to a client.
  bool full() const {
    return std::none_of(nodes.begin(), nodes.end(), [&](const auto& node) {
      const std::uint32_t id = node->nodeID();
      return !ready(id) || !taken(id, SPA_ID_INVALID);
    });
  }
  // A link from a node of ours to a client failed in PipeWire (a client without a format cannot
  // be linked to a node that already has one).
  void linkFailed(std::uint32_t id, std::uint32_t link) {
    if (closed) return;
    failedLinks.insert(link);
    if (auto failed = links.find(link); failed != links.end()) settle(failed->second.output);
    auto found = clients.find(id);
    if (found == clients.end()) {
      // A client with a media type, linked by hand: told.
      const auto owner = clientObjects.find(id);
      if (owner != clientObjects.end()) {
        PipeWireNodeLinks::tellClient(registry, owner->second, id, -EINVAL,
                                      description.description + " is for applications that state no format (negotiation failed)");
      }
      return;
    }
    Client& client = *found->second;
    if (client.told) return;
    if (client.link) {
      // Another link to a client linked here (the session manager's) failed: it watches.
      if (pw_proxy_get_bound_id(client.link) != link) return;
      // The node it was given here had been taken meanwhile: another one.
      pw_proxy_destroy(client.link);
      client.link = nullptr;
      client.place = SPA_ID_INVALID;
      if (client.linksHere >= kMostLinksHere) {
        tellFull(client);
        return;
      }
    }
    // The session manager took another node than the one named to it, in use by then (or named
    // it too late): the client is linked here, to its place or another free node.
    client.needsLink = true;
    client.asksForUs = true;
    placeWaiting();
  }

  // Gives `client` a free node of its own: names it as its target in the session's "default"
  // metadata (the session manager links it there), or, once a link to it failed, links it there
  // here. False when no node is free (yet).
  bool place(Client& client) {
    if (client.needsLink) {
      if (client.link) return true;
      const std::uint32_t node = freeNode(client, false);
      if (node == SPA_ID_INVALID || client.inputPort == SPA_ID_INVALID) return false;
      client.link = makeLink(node, namedNodes[node].outputPort, client.id, client.inputPort);
      if (!client.link) return false;
      ++client.linksHere;
      sendTo(client, node);
      return true;
    }
    if (client.place != SPA_ID_INVALID) return true;
    const std::uint32_t node = freeNode(client, true);
    if (node == SPA_ID_INVALID || !metadata) return false;
    sendTo(client, node);
    return true;
  }

  // Makes `node` the client's place, and its target in the metadata (once it was sent ahead, or
  // when it is now), so that the session manager never moves it elsewhere.
  void sendTo(Client& client, std::uint32_t node) {
    client.place = node;
    const std::string& serial = namedNodes[node].serial;
    if (!metadata || client.target == serial || (client.target.empty() && client.needsLink)) return;
    client.target = serial;
    pw_metadata_set_property(metadata, client.id, PW_KEY_TARGET_OBJECT, "Spa:Id", serial.c_str());
    // Linked here if the session manager has not linked it by then.
    queue.asyncAfter(kUnlinkedGrace, [weak = weak_from_this(), id = client.id, serial] {
      if (auto state = weak.lock()) state->placement->post([weak, id, serial] {
        if (auto again = weak.lock()) again->linkIfLeftAlone(id, serial);
      });
    });
  }

  // A client sent to the node of `serial` that nothing links: linked here, unless it asks to be
  // linked by hand only.
  void linkIfLeftAlone(std::uint32_t id, const std::string& serial) {
    if (closed) return;
    auto found = clients.find(id);
    if (found == clients.end()) return;
    Client& client = *found->second;
    if (client.told || client.needsLink || !client.autoconnect || client.target != serial) return;
    const bool linked = std::any_of(links.begin(), links.end(), [&](const auto& link) {
      return link.second.input == id && !failedLinks.count(link.first);
    });
    if (linked) return;
    client.needsLink = true;
    placeWaiting();
  }

  // Every node watched or promised: the client is told so, and gets none later.
  void tellFull(Client& client) {
    client.told = true;
    client.place = SPA_ID_INVALID;
    const std::string text = description.description + ": every place is taken (" + std::to_string(kMaxNodes) +
                             " applications that state no format watch it); state a format (NV12) to share a picture";
    PipeWireNodeLinks::tellClient(registry, client.clientObject, client.id, -EBUSY, text);
  }

  pw_proxy* makeLink(std::uint32_t outputNode, std::uint32_t outputPort, std::uint32_t inputNode, std::uint32_t inputPort) {
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);  // goes with the proxy
    if (!props) return nullptr;
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    auto* link = static_cast<pw_proxy*>(
        pw_core_create_object(placement->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    return link;
  }

  void placeWaiting() {
    if (closed) return;
    for (auto& [id, client] : clients) {
      if (client->waiting() && !place(*client) && full()) tellFull(*client);
    }
  }

  // On the queue: a node's watcher came or went.
  void nodeWatchedChanged() {
    bool nowWatched = false;
    {
      PipeWireConnection::Lock lock(*placement);
      if (closed) return;
      nowWatched = std::any_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->watched(); });
    }
    if (watchedChanged) watchedChanged(nowWatched);
  }

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto* self = static_cast<State*>(data);
    if (self->closed) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* name = dictValue(props, PW_KEY_NODE_NAME);
      const char* mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
      const char* serial = dictValue(props, PW_KEY_OBJECT_SERIAL);
      self->clientObjects[id] = dictID(props, PW_KEY_CLIENT_ID);
      if (name && mediaClass && self->isNodeName(name) && self->description.mediaClass == mediaClass) {
        self->namedNodes[id].serial = serial ? serial : "";
      } else if (withoutMediaType(props, "Stream/Input")) {
        self->follow(id, self->clientObjects[id]);
      } else if (withoutMediaType(props, "Stream/Output")) {
        self->otherOutputs.insert(id);
      }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      const std::uint32_t node = dictID(props, PW_KEY_NODE_ID);
      const char* direction = dictValue(props, PW_KEY_PORT_DIRECTION);
      if (!direction) return;
      if (auto known = self->namedNodes.find(node); known != self->namedNodes.end() && std::strcmp(direction, "out") == 0) {
        if (known->second.outputPort != SPA_ID_INVALID) return;
        known->second.outputPort = id;
        known->second.ready = std::chrono::steady_clock::now();
        // Clients waiting for a node the session manager knows get one then.
        self->queue.asyncAfter(kKnownToSessionManager, [weak = self->weak_from_this()] {
          if (auto state = weak.lock()) state->placement->post([weak] {
            if (auto again = weak.lock()) again->placeWaiting();
          });
        });
      } else if (auto client = self->clients.find(node); client != self->clients.end() && std::strcmp(direction, "in") == 0) {
        if (client->second->inputPort == SPA_ID_INVALID) client->second->inputPort = id;
      } else {
        return;
      }
      self->placeWaiting();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      const std::uint32_t output = dictID(props, PW_KEY_LINK_OUTPUT_NODE);
      if (!self->namedNodes.count(output)) return;
      self->linked(id, output, dictID(props, PW_KEY_LINK_INPUT_NODE));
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

  // A link from a node of ours (the session manager often links a client that names this source
  // by its name before it reads where the client is sent).
  void linked(std::uint32_t id, std::uint32_t output, std::uint32_t input) {
    links[id] = {output, input};
    settle(output);
    placeWaiting();
  }

  // Once a single link leaves `node` that has not failed, the application at its end watches there
  // (of several links to a node, all but one fail: a client without a format cannot be linked to a
  // node that has one): another client sent to that node is sent elsewhere, and when the watcher
  // is a client of ours, that node is its place and the place it was sent to is free again. The
  // watcher may be an application that says its media type, which this source does not place.
  void settle(std::uint32_t node) {
    std::uint32_t watcher = SPA_ID_INVALID;
    for (const auto& [id, link] : links) {
      if (link.output != node || failedLinks.count(id)) continue;
      if (watcher != SPA_ID_INVALID) return;  // undecided
      watcher = link.input;
    }
    if (watcher == SPA_ID_INVALID) return;
    for (auto& [other, c] : clients) {
      if (other != watcher && !c->link && c->place == node) c->place = SPA_ID_INVALID;
    }
    auto found = clients.find(watcher);
    if (found == clients.end() || found->second->told || found->second->link) return;
    Client& client = *found->second;
    client.asksForUs = true;
    if (client.place != node) sendTo(client, node);
  }

  // Binds a client's node for its properties (its target is not among the registry's).
  void follow(std::uint32_t id, std::uint32_t clientObject) {
    auto client = std::make_unique<Client>();
    client->owner = this;
    client->id = id;
    client->clientObject = clientObject;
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
    // arrive here, and would take a node by name, in use by then, if it decided first.
    client->asksForUs = otherOutputs.empty();
    Client& placed = *client;
    clients[id] = std::move(client);
    if (placed.asksForUs) placeWaiting();
  }

  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<State*>(data);
    self->namedNodes.erase(id);
    self->otherOutputs.erase(id);
    self->failedLinks.erase(id);
    self->clientObjects.erase(id);
    // A client's target in the metadata goes with it: ids are used again.
    const auto link = self->links.find(id);
    const std::uint32_t output = link == self->links.end() ? SPA_ID_INVALID : link->second.output;
    if (self->links.erase(id) + self->clients.erase(id) > 0) {
      if (output != SPA_ID_INVALID) self->settle(output);
      self->placeWaiting();  // a place is free again
    }
    if (id == self->metadataID && self->metadata) {
      for (auto& [client, c] : self->clients) c->target.clear();
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->metadata));
      self->metadata = nullptr;
      self->metadataID = SPA_ID_INVALID;
    }
  }

  const std::shared_ptr<PipeWireConnection> connection;  // the first node's
  const std::shared_ptr<PipeWireConnection> placement;   // the registry's, the metadata's and the links'
  const PipeWireVideoSource::Description description;
  const rt::DispatchQueue queue;
  const WatchedChanged watchedChanged;

  // Placement loop lock.
  bool closed = false;
  std::vector<std::unique_ptr<PipeWireVideoSource>> nodes;  // set once, before make() returns
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  pw_metadata* metadata = nullptr;  // the session's "default"
  std::uint32_t metadataID = SPA_ID_INVALID;
  std::map<std::uint32_t, Node> namedNodes;                  // nodes of our name and class, by id
  std::map<std::uint32_t, Link> links;                       // links from those, by link id
  std::set<std::uint32_t> failedLinks;                       // those PipeWire failed
  std::map<std::uint32_t, std::unique_ptr<Client>> clients;  // inputs without a media type, by node id
  std::map<std::uint32_t, std::uint32_t> clientObjects;      // every node's PipeWire client, by node id
  std::set<std::uint32_t> otherOutputs;  // other processes' outputs without a media type, by node id
};

std::unique_ptr<PipeWireAnyFormatSource> PipeWireAnyFormatSource::make(std::shared_ptr<PipeWireConnection> connection,
                                                                       PipeWireVideoSource::Description description,
                                                                       rt::DispatchQueue queue, WatchedChanged watchedChanged,
                                                                       std::string* error,
                                                                       std::shared_ptr<PipeWireConnection> placement) {
  // Clients are followed on a connection of their own, which frames sent to the nodes never hold
  // up: a client the session manager links before it reads where the client is sent goes to a
  // node by name, in use while others watch.
  if (!placement) placement = PipeWireConnection::connect(description.description + " (placement)", error);
  if (!placement) return nullptr;
  // A client is sent ahead in time only when that connection's loop gets a processor as soon as
  // the client appears: the session manager reacts to the same event. So its loop runs at a
  // real-time priority where the system allows it (through RTKit as PipeWire's data threads, below
  // them); its handlers are short.
  placement->post([connection = placement.get()] {
    auto* utils = static_cast<spa_thread_utils*>(pw_context_get_object(connection->context(), SPA_TYPE_INTERFACE_ThreadUtils));
    if (utils) spa_thread_utils_acquire_rt(utils, reinterpret_cast<spa_thread*>(pthread_self()), kPlacementPriority);
  });
  auto state = std::make_shared<State>(std::move(connection), std::move(placement), std::move(description), std::move(queue),
                                       std::move(watchedChanged));
  // Every node is made now, and stays: see the header.
  std::vector<std::unique_ptr<PipeWireVideoSource>> nodes;
  for (std::size_t i = 0; i < kMaxNodes; ++i) {
    // Each node on a connection of its own (the first on the one given). PipeWire 0.3.65 mixes up
    // the descriptors of a connection that many come to at once: sixteen nodes made at once on one
    // had their memory and io areas refused now and then ("invalid mem id 2, expected 0"), and
    // sixteen watchers linked at once at load mixed them up too ("invalid mem id 28, expected
    // 34"); every node on that connection then stays suspended or fails when linked, its watchers
    // without a frame.
    auto own = i == 0 ? state->connection
                      : PipeWireConnection::connect(state->description.description + " " + std::to_string(i + 1), error);
    if (!own) return nullptr;
    auto node = state->makeNode(i, std::move(own), error);
    if (!node) return nullptr;
    nodes.push_back(std::move(node));
  }
  PipeWireConnection::Lock lock(*state->placement);
  state->nodes = std::move(nodes);
  static const pw_registry_events events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &State::onGlobal;
    e.global_remove = &State::onGlobalRemove;
    return e;
  }();
  state->registry = pw_core_get_registry(state->placement->core(), PW_VERSION_REGISTRY, 0);
  if (state->registry) pw_registry_add_listener(state->registry, &state->registryListener, &events, state.get());
  return std::unique_ptr<PipeWireAnyFormatSource>(new PipeWireAnyFormatSource(std::move(state)));
}

PipeWireAnyFormatSource::PipeWireAnyFormatSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

PipeWireAnyFormatSource::~PipeWireAnyFormatSource() {
  {
    PipeWireConnection::Lock lock(*state_->placement);
    state_->closed = true;
  }
  // A watching change already under way on the queue ends before this returns, so that the owner
  // hears of none once the source is gone; later ones find it closed.
  if (!state_->queue.isCurrent()) state_->queue.sync([] {});
}

// The node list does not change once make() returned: the owner's calls read it without a lock.
void PipeWireAnyFormatSource::send(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds) {
  for (const auto& node : state_->nodes) node->send(frame, presentationNanoseconds);
}

void PipeWireAnyFormatSource::offer(int width, int height) {
  if (width <= 0 || height <= 0) return;
  for (const auto& node : state_->nodes) node->offer(width, height);
}

bool PipeWireAnyFormatSource::watched() const {
  return std::any_of(state_->nodes.begin(), state_->nodes.end(), [](const auto& node) { return node->watched(); });
}

bool PipeWireAnyFormatSource::ready() const {
  PipeWireConnection::Lock lock(*state_->placement);
  return std::all_of(state_->nodes.begin(), state_->nodes.end(), [&](const auto& node) {
    const std::uint32_t id = node->nodeID();
    return node->inGraph() && state_->ready(id) && state_->knownToSessionManager(id);
  });
}

bool PipeWireAnyFormatSource::connected() const {
  return state_->placement->isConnected() &&
         std::all_of(state_->nodes.begin(), state_->nodes.end(), [](const auto& node) { return node->connected(); });
}

std::size_t PipeWireAnyFormatSource::nodeCount() const {
  return state_->nodes.size();
}

std::uint64_t PipeWireAnyFormatSource::framesDelivered() const {
  std::uint64_t frames = 0;
  for (const auto& node : state_->nodes) frames += node->framesDelivered();
  return frames;
}

}  // namespace orvella::pipewire
