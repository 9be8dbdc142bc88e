#pragma once
// The PipeWire provider of the device and property API: publishes the session's audio sources
// and sinks (nodes of media class "Audio/Source", "Audio/Source/Virtual" and "Audio/Sink", plus
// the hidden "Audio/Sink/Internal" feeder of the virtual microphone) as PipeWireAudioDevice
// objects, in the order the registry announces them, and keeps them in step: nodes that come and
// go join and leave the device list (so the device-list listeners hear of them), the node's state
// and channel volumes reach the device, and the default input and output follow the session's
// "default" metadata ("default.audio.source", "default.audio.sink"), read on a connection of its
// own (PipeWireDefaultNodes). When the session ends, every device is withdrawn.
//
// The sources' capture streams run on a connection of their own (`captureConnection`), and so on a
// data thread of their own: on one thread with the sinks' playback streams, a render held up
// longer than a capture cycle (an engine's render, run in its playback stream's cycle) kept the
// capture from taking its cycle's buffer, which PipeWire then reused: a 25 ms late render lost
// 1024 captured frames. Apart, the capture keeps its cycles and the engine's capture ring takes up
// a render that comes late.
//
// Threads: construction, synchronize() and destruction on any thread but the connection's loop
// and data threads, with no loop lock held. Registry and node events arrive on the loop thread
// with the loop lock held, and so do the default nodes' changes (posted there); `nodes_`,
// `owner_` and the default names are touched only there (or under that lock). The registry
// (AudioHardware) is called with the loop lock held; it never calls back into PipeWire.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/pipewire/PipeWireAudioDevice.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireDefaultNodes.h"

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
  PipeWireAudioHardware(std::shared_ptr<PipeWireConnection> connection,
                        std::shared_ptr<PipeWireConnection> captureConnection, std::shared_ptr<AudioHardware> hardware);
  ~PipeWireAudioHardware();
  PipeWireAudioHardware(const PipeWireAudioHardware&) = delete;
  PipeWireAudioHardware& operator=(const PipeWireAudioHardware&) = delete;

  // Waits until the nodes the session has now are published with the state and volumes it reports
  // so far, and the defaults are applied. False on timeout or a lost session.
  bool synchronize(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // False once the server closed the devices' or their capture streams' connection.
  bool isConnected() const { return connection_->isConnected() && captureConnection_->isConnected(); }
  const std::shared_ptr<PipeWireConnection>& connection() const { return connection_; }

 private:
  struct Node;
  // The provider while it lives, for the default nodes' changes posted to the loop thread (loop lock).
  struct Owner {
    PipeWireAudioHardware* provider = nullptr;
  };

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);
  static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
  void addNode(std::uint32_t id, const spa_dict& props);
  // Takes the default nodes' names as they are now.
  void takeDefaults();
  void removeEverything();
  void applyDefaults();

  const std::shared_ptr<PipeWireConnection> connection_;
  const std::shared_ptr<PipeWireConnection> captureConnection_;
  const std::shared_ptr<AudioHardware> hardware_;

  // Loop lock.
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  spa_hook coreListener_{};
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  const std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::string defaultSink_, defaultSource_;
  // Null when its connection could not be made (the defaults then stay unknown).
  std::unique_ptr<PipeWireDefaultNodes> defaults_;
};

}  // namespace orvella::pipewire
