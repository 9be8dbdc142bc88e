#pragma once
// The session's default audio nodes, as the session manager keeps them in the "default" metadata
// ("default.audio.sink", "default.audio.source": node names), followed on a connection of their
// own.
//
// The connection is its own because PipeWire holds back every request of a client that binds the
// session manager's metadata until the session manager has answered, while the session manager
// may be waiting for that very client's nodes (a stream it configures or links): read on the
// streams' connection, the test of many streams starting and stopping stalled the whole session in
// 3 of 3 runs. This connection makes no nodes.
//
// The names are also read afresh every second, from a new binding of the metadata that then
// takes the old one's place: PipeWire 0.3.65 stops passing a metadata's changes to the clients
// bound to it, for the rest of the session, once any client went away while its own binding still
// waited for the session manager's answer; a new binding still reads the values of its moment
// (Scripts/pipewire-metadata-fault shows it). A choice made in such a session so arrives within a
// second or so instead of never.
//
// Threads: construction, names(), synchronize() and destruction on any thread but the
// connection's loop and data threads, with no loop lock held. The metadata and registry events
// and the rereading timer run on the connection's loop thread with its lock held; so does
// `changed`, which must not wait for another PipeWire connection's loop (it may post to one).
// `names_` is guarded by `namesMutex_`, a leaf lock.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::pipewire {

class PipeWireDefaultNodes {
 public:
  struct Names {
    std::string sink, source;  // "" while the session has none
  };

  // How often the names are read afresh (see above).
  static constexpr std::chrono::milliseconds kRereadInterval{1000};

  // Null, with the reason in `error`, when no session answers. `changed` runs whenever the names
  // change. A longer `rereadInterval` leaves the names to the binding's own events meanwhile.
  static std::unique_ptr<PipeWireDefaultNodes> connect(std::function<void()> changed, std::string* error = nullptr,
                                                       std::chrono::milliseconds rereadInterval = kRereadInterval);
  PipeWireDefaultNodes(std::shared_ptr<PipeWireConnection> connection, std::function<void()> changed,
                       std::chrono::milliseconds rereadInterval = kRereadInterval);
  ~PipeWireDefaultNodes();
  PipeWireDefaultNodes(const PipeWireDefaultNodes&) = delete;
  PipeWireDefaultNodes& operator=(const PipeWireDefaultNodes&) = delete;

  Names names() const;
  // Waits until the names the session has now have been read. False on timeout or a lost session.
  bool synchronize(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Binding;

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);
  static void onCoreDone(void* data, std::uint32_t id, int seq);
  static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void onRereadTimer(void* data, std::uint64_t expirations);
  std::unique_ptr<Binding> bind(std::uint32_t id);
  // A binding heard `key` ("" for every key) change.
  void heard(const Binding& binding, const char* key);
  void startReread();
  void finishReread();
  void set(Names names);

  const std::shared_ptr<PipeWireConnection> connection_;
  const std::function<void()> changed_;

  // Loop lock.
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  spa_hook coreListener_{};
  spa_source* rereadTimer_ = nullptr;
  // The binding of the metadata, and the new one reading it afresh until the server has answered
  // (`rereadSeq_`).
  std::unique_ptr<Binding> binding_, reread_;
  int rereadSeq_ = -1;

  mutable std::mutex namesMutex_;
  Names names_;
};

}  // namespace orvella::pipewire
