#pragma once
// Follows the links from one of our nodes to its clients.
//
// A client whose link cannot work is told so at once. PipeWire marks such a link "error" (e.g. "no
// more input formats": the client asked for a format the node does not offer), but the client's
// own stream is never told and waits for ever; and when the session manager sees the failure
// first, it destroys the client's node and its own error goes nowhere. So the follower knows the
// formats each video client's node and input port accept (from their EnumFormat params) and, as
// soon as such a client is linked to our node with none of them acceptable, sends an error to the
// client owning the link's input node, on that node, before PipeWire even tries; a link that fails
// for another reason is reported when PipeWire marks it. The client's stream then fails with the
// message (as it does when the session manager finds no target). A client linked before it has
// published what it takes is given the node's format by PipeWire (0.3.65); it is told as soon as
// its link changes state with its formats known, which may come after it has failed on that
// format by itself.
//
// The owner also hears when the node's last link has gone (its last client left).
//
// Threads: make and destroy with the connection's loop lock held; its events run on the loop
// thread with the lock held. The callbacks are called there too.
#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::pipewire {

class PipeWireNodeLinks {
 public:
  struct Node {
    // Our node's id in the session (SPA_ID_INVALID until it has one).
    std::function<std::uint32_t()> id;
    // Whether a client's EnumFormat param intersects what the node offers now (true to leave the
    // decision to PipeWire, as while a format is being watched).
    std::function<bool(const spa_pod* clientFormat)> accepts;
    // What the client is told, given the reason.
    std::function<std::string(const std::string& reason)> message;
    // The node has no link left.
    std::function<void()> lastLinkGone;
    // A client's link (the link's id) failed in PipeWire: true when the owner takes the client
    // elsewhere or tells it itself (it is then not told here). Unset: every such client is told.
    std::function<bool(std::uint32_t clientNode, std::uint32_t link)> linkFailed;
  };
  PipeWireNodeLinks(std::shared_ptr<PipeWireConnection> connection, Node node);
  ~PipeWireNodeLinks();
  PipeWireNodeLinks(const PipeWireNodeLinks&) = delete;
  PipeWireNodeLinks& operator=(const PipeWireNodeLinks&) = delete;

  // Clients told so far that their link cannot work.
  std::uint64_t refused() const { return refused_; }

  // Sends `text` as an error on `clientNode` to the client (its object id) that owns it: the
  // client's stream reports it at once. With the loop lock held. False when the client is gone.
  static bool tellClient(pw_registry* registry, std::uint32_t client, std::uint32_t clientNode, int error,
                         const std::string& text);

 private:
  struct Link;
  struct Formats;
  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);
  void linkInfo(Link& link, const pw_link_info* info);
  // False when the input port's formats (else its node's) are known and none is acceptable.
  bool mayLink(std::uint32_t port, std::uint32_t node) const;
  template <typename Object, typename Events>
  std::unique_ptr<Formats> follow(std::uint32_t id, const char* type, std::uint32_t version, const Events* events);
  static const Formats* find(const std::map<std::uint32_t, std::unique_ptr<Formats>>& in, std::uint32_t id);
  void tell(std::uint32_t clientNode, const std::string& reason);

  const std::shared_ptr<PipeWireConnection> connection_;
  const Node node_;
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  std::map<std::uint32_t, std::uint32_t> nodeClients_;  // node id -> client id
  std::set<std::uint32_t> videoInputNodes_;             // video clients, whose input ports are followed
  std::map<std::uint32_t, std::unique_ptr<Formats>> ports_;  // video clients' input ports
  std::map<std::uint32_t, std::unique_ptr<Formats>> nodes_;  // video clients' nodes
  std::map<std::uint32_t, std::unique_ptr<Link>> links_;
  std::uint64_t refused_ = 0;
};

}  // namespace orvella::pipewire
