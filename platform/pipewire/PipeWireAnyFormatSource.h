#pragma once
// A video source for PipeWire clients that state no format (GStreamer's pipewiresrc without caps),
// for as many as kMaxNodes watching at once. PipeWire 0.3.65 cannot link such a client to a node
// whose port already has a format: it finds no format on the client's port (which offers none) and
// fails the link. So each of these watchers gets a node of its own, its place (each node a
// PipeWireVideoSource of the same description and class).
//
// The session manager (WirePlumber 0.4.13) links a client that names this source by its name to
// a node of that name it finds, whether in use or not, unless the session's "default"
// metadata names a node (by its object.serial) as the client's "target.object" by the time it
// handles the client; pipewiresrc says "don't reconnect", so the session manager never moves it
// afterwards, and it destroys the client's node when such a link fails before it has taken the
// link in, or when the node named is not one it knows yet ("target not found"). So:
// - A client without a media type whose target is this source is sent to a free node the session
//   manager knows (one that came into the session a moment ago) as soon as it appears. Clients
//   are followed on a PipeWire connection of their own, which frames sent to the nodes never hold
//   up: a client is then sent ahead well before the session manager handles it (3-49 ms before,
//   at load 11-13; on the nodes' connection it was 0-118 ms after).
// - Only the first node bears this source's name (the others are "<name>.2" to "<name>.16"): the
//   session manager links a client it handles before it is sent ahead to the first node of the
//   name it came to know, and that is then always this one, which is given to a client sent
//   ahead only when no other is free, so that such a client finds it free.
// - A link the session manager made from a node nobody else watches makes that node the
//   client's place (the one it was sent to is free again); of several links to one node, all but
//   the first fail, and each client whose link failed is linked here to a free node (new ones
//   included), without being told.
// - With every node in the session and each watched by or promised to a client, a client that
//   comes is told at once that every place is taken (an error on its node: its stream fails with
//   the message), and gets no node later.
// All kMaxNodes nodes are made with the source and stay (suspended while nobody watches): a node
// made as a client comes is not known to the session manager in time, and PipeWire 0.3.65 now and
// then closes the wrong descriptors when a node is destroyed (another node's memory goes with
// them, and every later link on the connection fails with "invalid mem id"), or leaves some open.
// Each is on a PipeWire connection of its own (the first on the one given): PipeWire 0.3.65 also
// mixes up a connection's descriptors when many come to it at once (sixteen nodes made, or
// sixteen watchers linked, at once at load), and every node on it fails.
//
// While these nodes are the only outputs without a media type in the session, a client without
// one is taken as asking for this source as soon as it appears (the session manager can link it
// nowhere else); where there are others, only once its properties name this source (its name, or
// a node of it by name, serial or id) in "target.object" or the older "node.target".
//
// Each watcher gets its node's first format (NV12 at the size of the frames sent, 30 frames a
// second) and keeps it (PipeWireVideoSource.h); the frames sent go to every node.
//
// Threads: make and destroy off the connections' loop and data threads; send() and offer() from
// any other thread. The nodes' watching changes run on `queue`, and so does `watchedChanged`.
// What is known of the session (nodes, ports, links, clients) is guarded by the placement
// connection's loop lock; its registry and node events run with it held. Each node's own events
// come with its connection's loop lock held and are posted to the placement loop. The node list is
// set once, with the placement lock held, before make() returns: the placement loop and the queue
// read it with that lock held, the owner's calls without.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pipewire/PipeWireVideoSource.h"

namespace orvella::pipewire {

class PipeWireAnyFormatSource {
 public:
  static constexpr std::size_t kMaxNodes = 16;
  using WatchedChanged = PipeWireVideoSource::WatchedChanged;

  // `description` is every node's (its mediaClass one without a media type, as
  // "Stream/Output/Unknown"). The first node is made on `connection`, the others on connections
  // made here. Clients are followed on `placement`, a connection of its own (made here when null;
  // no other use may hold its loop). Null, with the reason in `error`, when a node cannot be made.
  static std::unique_ptr<PipeWireAnyFormatSource> make(std::shared_ptr<PipeWireConnection> connection,
                                                       PipeWireVideoSource::Description description,
                                                       rt::DispatchQueue queue, WatchedChanged watchedChanged,
                                                       std::string* error = nullptr,
                                                       std::shared_ptr<PipeWireConnection> placement = nullptr);
  ~PipeWireAnyFormatSource();
  PipeWireAnyFormatSource(const PipeWireAnyFormatSource&) = delete;
  PipeWireAnyFormatSource& operator=(const PipeWireAnyFormatSource&) = delete;

  // As PipeWireVideoSource's, for every node.
  void send(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds);
  void offer(int width, int height);
  // Whether some node is watched.
  bool watched() const;
  // Whether every node is in the session, in its graph (PipeWireVideoSource::inGraph()) and known
  // to the session manager: from then on every client is sent ahead (before, one may go where
  // the session manager links it by name).
  bool ready() const;
  bool connected() const;
  std::size_t nodeCount() const;
  std::uint64_t framesDelivered() const;

 private:
  struct State;
  explicit PipeWireAnyFormatSource(std::shared_ptr<State> state);
  const std::shared_ptr<State> state_;
};

}  // namespace orvella::pipewire
