#pragma once
// The PipeWire provider of the device and property API: publishes the session's audio sources
// and sinks (nodes of media class "Audio/Source", "Audio/Source/Virtual" and "Audio/Sink", plus
// the hidden "Audio/Sink/Internal" feeder of the virtual microphone) as PipeWireAudioDevice
// objects, in the order the registry announces them, and keeps them in step: nodes that come and
// go join and leave the device list (so the device-list listeners hear of them), the node's state
// and channel volumes reach the device, and the default input and output follow the session's
// "default" metadata ("default.audio.source", "default.audio.sink"). When the session ends, every
// device is withdrawn.
//
// The defaults are also read afresh every second, from a new binding of the metadata that then
// takes the old one's place: PipeWire 0.3.65 stops passing a metadata's changes to the clients
// bound to it, for the rest of the session, once any client went away while its own binding still
// waited for the metadata's owner (the session manager) to answer; a new binding still reads the
// values of its moment (Scripts/pipewire-metadata-fault shows it). A default chosen in such a
// session so reaches the program within a second or so instead of never.
//
// Threads: construction, synchronize() and destruction on any thread but the connection's loop
// and data threads. Registry, node and metadata events and the rereading timer arrive on the loop
// thread with the loop lock held; `nodes_`, the metadata bindings and the default names are
// touched only there (or under that lock). The registry (AudioHardware) is called with the loop lock held; it never calls back into
// PipeWire.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/pipewire/PipeWireAudioDevice.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::pipewire {

class PipeWireAudioHardware {
 public:
  // The media class of a sink that stays out of device lists and default choices (not a device
  // class that PipeWire's PulseAudio server or WirePlumber's defaults know) but that streams can
  // still target by name.
  static constexpr const char* kHiddenSinkMediaClass = "Audio/Sink/Internal";

  // Null, with the reason in `error`, when no PipeWire session answers.
  static std::unique_ptr<PipeWireAudioHardware> connect(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared(),
                                                        std::string* error = nullptr);
  PipeWireAudioHardware(std::shared_ptr<PipeWireConnection> connection, std::shared_ptr<AudioHardware> hardware);
  ~PipeWireAudioHardware();
  PipeWireAudioHardware(const PipeWireAudioHardware&) = delete;
  PipeWireAudioHardware& operator=(const PipeWireAudioHardware&) = delete;

  // Waits until the nodes the session has now are published with the state and volumes it reports
  // so far, and the defaults are applied. False on timeout or a lost session.
  bool synchronize(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool isConnected() const { return connection_->isConnected(); }
  const std::shared_ptr<PipeWireConnection>& connection() const { return connection_; }

 private:
  struct Node;
  struct Metadata;

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);
  static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void onCoreDone(void* data, std::uint32_t id, int seq);
  static void onRereadTimer(void* data, std::uint64_t expirations);
  void addNode(std::uint32_t id, const spa_dict& props);
  std::unique_ptr<Metadata> bindMetadata(std::uint32_t id);
  // A binding heard `key` ("" for every key) change.
  void defaultHeard(const Metadata& binding, const char* key);
  void startReread();
  void finishReread();
  void removeEverything();
  void applyDefaults();

  const std::shared_ptr<PipeWireConnection> connection_;
  const std::shared_ptr<AudioHardware> hardware_;

  // Loop lock.
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  spa_hook coreListener_{};
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  // The binding of the "default" metadata, and the new one reading it afresh until the server has
  // answered (`rereadSeq_`).
  std::unique_ptr<Metadata> metadata_, reread_;
  int rereadSeq_ = -1;
  spa_source* rereadTimer_ = nullptr;
  std::string defaultSink_, defaultSource_;
};

}  // namespace orvella::pipewire
