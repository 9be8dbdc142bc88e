/*
 * Watches one connection's registry and tells a video client at once when its link to our node
 * cannot carry any format it takes. Globals arrive through onGlobal: every node's client id is
 * recorded, and each video input node and input port is bound through follow() so that Formats
 * keeps copies of its EnumFormat params. Each link out of our node is judged by mayLink() against
 * those copies. It is either refused right away through tell() and tellClient(), or bound so that
 * linkInfo() judges it again at each state change. onGlobalRemove drops every record of a removed
 * id, and calls lastLinkGone when the last link goes.
 */
#include "platform/pipewire/PipeWireNodeLinks.h"

#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace orvella::pipewire {
namespace {

// Parses a decimal object id; a missing dict or key, an empty value or trailing characters (as in
// "42x") all give SPA_ID_INVALID.
std::uint32_t idProperty(const spa_dict* props, const char* key) {
  const char* value = props ? spa_dict_lookup(props, key) : nullptr;
  if (!value || !*value) return SPA_ID_INVALID;
  char* end = nullptr;
  const unsigned long id = std::strtoul(value, &end, 10);
  return end && *end == '\0' ? static_cast<std::uint32_t>(id) : SPA_ID_INVALID;
}

// Exact string match; a missing dict or key gives false.
bool propertyIs(const spa_dict* props, const char* key, const char* value) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v && std::strcmp(v, value) == 0;
}

}  // namespace

// owner lets the shared static info callback reach linkInfo(); told keeps a link from being
// reported twice; a link refused before binding has no proxy, so its destructor does nothing.
struct PipeWireNodeLinks::Link {
  PipeWireNodeLinks* owner = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  bool told = false;

  ~Link() {
    if (!proxy) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(proxy);
  }
};

// A video client's node or input port and the formats it accepts (copies of its EnumFormat
// params). The node's are known a little earlier than its port's: the session manager may link the
// port as soon as it appears (at once when it remembers where the client goes).
struct PipeWireNodeLinks::Formats {
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  std::vector<std::vector<std::uint8_t>> formats;

  // Each param is copied whole, header included, by SPA_POD_SIZE. Index 0 restarts the list, so a
  // client that publishes formats at 0 and 1, then only at 0, is left with one.
  static void param(void* data, int, std::uint32_t paramID, std::uint32_t index, std::uint32_t, const spa_pod* param) {
    auto* f = static_cast<Formats*>(data);
    if (paramID != SPA_PARAM_EnumFormat || !param) return;
    if (index == 0) f->formats.clear();  // a new enumeration
    const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const void*>(param));
    f->formats.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
  }
  // The hook is removed before the proxy is destroyed, so no event reaches a Formats that is being
  // freed.
  ~Formats() {
    if (!proxy) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(proxy);
  }
};

// The events table is static and shared by every instance; `this` travels as the listener data. If
// the registry cannot be had, no global ever arrives and nothing is followed.
PipeWireNodeLinks::PipeWireNodeLinks(std::shared_ptr<PipeWireConnection> connection, Node node)
    : connection_(std::move(connection)), node_(std::move(node)) {
  static const pw_registry_events events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &PipeWireNodeLinks::onGlobal;
    e.global_remove = &PipeWireNodeLinks::onGlobalRemove;
    return e;
  }();
  registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (registry_) pw_registry_add_listener(registry_, &registryListener_, &events, this);
}

// Links, ports and nodes are freed first, so their proxies and hooks go before the registry they
// were bound from.
PipeWireNodeLinks::~PipeWireNodeLinks() {
  links_.clear();
  ports_.clear();
  nodes_.clear();
  if (!registry_) return;
  spa_hook_remove(&registryListener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

// Binds a client's node or port and subscribes to its EnumFormat params.
template <typename Object, typename Events>
std::unique_ptr<PipeWireNodeLinks::Formats> PipeWireNodeLinks::follow(std::uint32_t id, const char* type, std::uint32_t version,
                                                                      const Events* events) {
  // Returns null when the bind fails, so the caller records nothing. The listener data is this
  // Formats, so param() fills its own list.
  auto formats = std::make_unique<Formats>();
  formats->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, version, 0));
  if (!formats->proxy) return nullptr;
  pw_proxy_add_object_listener(formats->proxy, &formats->listener, events, formats.get());
  std::uint32_t ids[] = {SPA_PARAM_EnumFormat};
  pw_proxy* proxy = formats->proxy;
  // Picks the node or port subscribe call by Object at compile time; both ask for EnumFormat now
  // and on later changes.
  if constexpr (std::is_same_v<Object, pw_node>) {
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(proxy), ids, 1);
  } else {
    pw_port_subscribe_params(reinterpret_cast<pw_port*>(proxy), ids, 1);
  }
  return formats;
}

void PipeWireNodeLinks::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                      const spa_dict* props) {
  auto* self = static_cast<PipeWireNodeLinks*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    // Kept for every node with a client, not only video ones, because tell() looks up whatever
    // node is a link's input.
    if (const std::uint32_t client = idProperty(props, PW_KEY_CLIENT_ID); client != SPA_ID_INVALID) {
      self->nodeClients_[id] = client;
    }
    if (!propertyIs(props, PW_KEY_MEDIA_CLASS, "Stream/Input/Video")) return;
    self->videoInputNodes_.insert(id);
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.param = &Formats::param;
      return e;
    }();
    if (auto formats = self->follow<pw_node>(id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &events)) {
      self->nodes_[id] = std::move(formats);
    }
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    const std::uint32_t node = idProperty(props, PW_KEY_NODE_ID);
    // A port is followed only when its node is already known as a video input node and the port is
    // an input; a port seen earlier than such a node is skipped.
    if (!self->videoInputNodes_.count(node) || !propertyIs(props, PW_KEY_PORT_DIRECTION, "in")) return;
    static const pw_port_events events = [] {
      pw_port_events e{};
      e.version = PW_VERSION_PORT_EVENTS;
      e.param = &Formats::param;
      return e;
    }();
    if (auto formats = self->follow<pw_port>(id, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, &events)) {
      self->ports_[id] = std::move(formats);
    }
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
  const std::uint32_t node = self->node_.id();
  // Until our node has an id, every link is ignored.
  if (node == SPA_ID_INVALID || idProperty(props, PW_KEY_LINK_OUTPUT_NODE) != node) return;
  auto link = std::make_unique<Link>();
  link->owner = self;
  // A refused link is still stored, without a proxy, so its removal still counts toward
  // lastLinkGone.
  if (!self->mayLink(idProperty(props, PW_KEY_LINK_INPUT_PORT), idProperty(props, PW_KEY_LINK_INPUT_NODE))) {
    // Before PipeWire tries: the session manager may destroy the client's node when it sees the
    // link fail, and an error on a node that is gone reaches nobody.
    link->told = true;
    self->tell(idProperty(props, PW_KEY_LINK_INPUT_NODE), "no format in common");
    self->links_[id] = std::move(link);
    return;
  }
  link->proxy = static_cast<pw_proxy*>(pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
  // A link whose bind fails is neither stored nor counted.
  if (!link->proxy) return;
  static const pw_link_events events = [] {
    pw_link_events e{};
    e.version = PW_VERSION_LINK_EVENTS;
    e.info = [](void* data, const pw_link_info* info) {
      auto* l = static_cast<Link*>(data);
      l->owner->linkInfo(*l, info);
    };
    return e;
  }();
  pw_proxy_add_object_listener(link->proxy, &link->listener, &events, link.get());
  self->links_[id] = std::move(link);
}

void PipeWireNodeLinks::onGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<PipeWireNodeLinks*>(data);
  self->nodeClients_.erase(id);
  self->videoInputNodes_.erase(id);
  self->ports_.erase(id);
  self->nodes_.erase(id);
  // Fires only when a link was erased and none remain; removing another object's id leaves links_
  // untouched, so it never fires for that.
  if (self->links_.erase(id) && self->links_.empty() && self->node_.lastLinkGone) self->node_.lastLinkGone();
}

// The port's formats win over the node's, and an empty list counts as unknown. With no port
// formats and a node list of only RGB that accepts() rejects, the answer is false; with neither
// list known, it is true.
bool PipeWireNodeLinks::mayLink(std::uint32_t port, std::uint32_t node) const {
  const Formats* known = nullptr;
  for (const Formats* f : {find(ports_, port), find(nodes_, node)}) {
    if (!known && f && !f->formats.empty()) known = f;
  }
  if (!known) return true;  // not known (yet): PipeWire decides
  return std::any_of(known->formats.begin(), known->formats.end(), [&](const std::vector<std::uint8_t>& f) {
    return node_.accepts(static_cast<const spa_pod*>(static_cast<const void*>(f.data())));
  });
}

const PipeWireNodeLinks::Formats* PipeWireNodeLinks::find(const std::map<std::uint32_t, std::unique_ptr<Formats>>& in,
                                                          std::uint32_t id) {
  auto it = in.find(id);
  return it == in.end() ? nullptr : it->second.get();
}

void PipeWireNodeLinks::linkInfo(Link& link, const pw_link_info* info) {
  if (!info || link.told) return;
  if (info->state == PW_LINK_STATE_ERROR) {
    link.told = true;
    // told is set first, so a client the owner takes care of is never told here later either.
    if (node_.linkFailed && node_.linkFailed(info->input_node_id, info->id)) return;
    tell(info->input_node_id, info->error ? info->error : "negotiation failed");
  } else if (!mayLink(info->input_port_id, info->input_node_id)) {
    // The session linked the client before it had said what it takes, and PipeWire gave it the
    // node's format (as it does to a port without formats): it fails on that format without a
    // word of why, unless this reaches it first.
    link.told = true;
    tell(info->input_node_id, "no format in common");
  }
}

// A node with no known client is skipped silently; refused_ counts only errors that were actually
// sent.
void PipeWireNodeLinks::tell(std::uint32_t clientNode, const std::string& reason) {
  auto client = nodeClients_.find(clientNode);
  if (client == nodeClients_.end()) return;
  if (tellClient(registry_, client->second, clientNode, -EINVAL, node_.message(reason))) ++refused_;
}

bool PipeWireNodeLinks::tellClient(pw_registry* registry, std::uint32_t client, std::uint32_t clientNode, int error,
                                   const std::string& text) {
  if (!registry || client == SPA_ID_INVALID) return false;
  // A proxy for the client is bound just to send one error, then destroyed; a failed bind means
  // the client is gone.
  auto* proxy = static_cast<pw_client*>(pw_registry_bind(registry, client, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
  if (!proxy) return false;
  pw_client_error(proxy, clientNode, error, text.c_str());
  // The error goes out before the proxy's own end: both are requests in order on one connection.
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
  return true;
}

}  // namespace orvella::pipewire
