#pragma once
// A video source for PipeWire clients that state no format (GStreamer's pipewiresrc without caps),
// for as many as watch at once. PipeWire 0.3.65 cannot link such a client to a node whose port
// already has a format: it finds no format on the client's port (which offers none) and fails the
// link, and the session manager (WirePlumber 0.4) then leaves the client waiting for ever or
// destroys its node. So each of these watchers gets a node of its own (at most kMaxNodes, each a
// PipeWireVideoSource of the same name, description and class). A client without a media type
// whose target is this source is sent to a free node as soon as it appears, the way a user moves a
// stream: the session's "default" metadata names that node (by its object.serial) as the client's
// "target.object", which the session manager reads before it links the client. The first node is
// kept free for a client the session manager links before it has read that (it takes the oldest
// node of the name), and two more are kept free for the next clients (two may come at once).
// Should the session manager still link a client to a node in use, and count the failed link as
// made, the client is linked to a free node here. Such a client is not told of the failed link;
// one that finds every node in use is. Nodes no longer in use are removed again, all but two free
// ones besides the first.
//
// While these nodes are the only outputs without a media type in the session, a client without
// one is sent ahead as soon as it appears (the session manager can link it nowhere else); where
// there are others, only once its properties name this source as its target. Sent ahead late,
// or with every free node taken, a client the session manager links to the first node while
// that one is in use (it does so only when a client came first and was not sent ahead either)
// fails as before: the session manager destroys its node.
//
// Each watcher gets its node's first format (NV12 at the size of the frames sent, 30 frames a
// second) and keeps it (PipeWireVideoSource.h); the frames sent go to every node.
//
// Threads: make and destroy off the connection's loop and data threads; send() and offer() from
// any other thread. Nodes are made and removed on `queue`, which also runs `watchedChanged`. The
// nodes and what is known of the session (nodes, ports, links, clients) are guarded by the loop
// lock; registry and node events run with it held.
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
  // "Stream/Output/Unknown"). Null, with the reason in `error`, when the first node cannot be made.
  static std::unique_ptr<PipeWireAnyFormatSource> make(std::shared_ptr<PipeWireConnection> connection,
                                                       PipeWireVideoSource::Description description,
                                                       rt::DispatchQueue queue, WatchedChanged watchedChanged,
                                                       std::string* error = nullptr);
  ~PipeWireAnyFormatSource();
  PipeWireAnyFormatSource(const PipeWireAnyFormatSource&) = delete;
  PipeWireAnyFormatSource& operator=(const PipeWireAnyFormatSource&) = delete;

  // As PipeWireVideoSource's, for every node.
  void send(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds);
  void offer(int width, int height);
  // Whether some node is watched.
  bool watched() const;
  bool connected() const;
  std::size_t nodeCount() const;
  std::uint64_t framesDelivered() const;

 private:
  struct State;
  explicit PipeWireAnyFormatSource(std::shared_ptr<State> state);
  const std::shared_ptr<State> state_;
};

}  // namespace orvella::pipewire
