#pragma once
// One device of the audio-server host published as a PipeWire node, so that every application of
// the session sees it: a device with an input stream becomes an audio source ("Audio/Source"),
// one with only an output stream a sink (a hidden device an "Audio/Sink/Internal" sink, which
// streams can target by name but which no device list or default choice offers). node.name is
// the device's UID, node.description its name. The node is a PipeWire stream in the driver's own
// format (interleaved 32-bit float at its nominal rate); PipeWire converts for its clients.
//
// While some client is linked to the node (the stream is STREAMING) the node is one client of the
// hosted device's I/O, so the device runs somewhere exactly while a PipeWire client reads it (a
// source) or plays into it (a sink). The node drives its PipeWire graph: a timer fires at the host
// times of the device's cycle grid (multiples of the graph's quantum on the driver's sample time
// line) and triggers the graph, whose process runs the device's I/O cycle for that grid point
// (HostedDevice::runCycle). The driver's clock is therefore the graph's clock, and both devices of
// one driver cycle on one time line. A sink's cycle ends after its followers ran: a grid point that
// comes while the last one's cycle still runs waits for it (two cycles at most), so that a late
// follower delays cycles instead of folding two into one. When another driver drives the node's graph instead, the
// cycles follow that graph, kept near the driver's time line (CycleFollower).
//
// serve() moves the node to another device of the same description (the same device of a driver
// loaded afresh after an update): the node, and so every link of a PipeWire client, stays; only
// the device behind it changes.
//
// Threads: made and destroyed with no loop lock held, off the data thread. State changes run on
// the connection's loop thread (lock held) and hand the grid's start and stop to the data thread
// without waiting. The timer, process() and the host's proc run on the data thread (real time),
// where they allocate nothing and take only the host's cycle locks; the grid is theirs.
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/CycleFollower.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::audioserver {

class HostedDeviceNode {
 public:
  struct Description {
    std::string uid;
    std::string name;
    bool input = false;  // has an input stream: a source
    bool hidden = false;
    std::uint32_t channels = 2;
    double sampleRate = 48000;
    bool operator==(const Description&) const = default;
  };

  // Null, with the reason in `error`, when the node cannot be made.
  static std::unique_ptr<HostedDeviceNode> make(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                                std::shared_ptr<AudioServerHost> host, hal::AudioObjectID device,
                                                Description description, std::string* error = nullptr);
  ~HostedDeviceNode();
  HostedDeviceNode(const HostedDeviceNode&) = delete;
  HostedDeviceNode& operator=(const HostedDeviceNode&) = delete;

  const Description& description() const { return description_; }
  // The host's device the node serves now.
  hal::AudioObjectID device() const { return device_.load(); }
  // Serves `device` from now on: a client of the old device's I/O stops being one, and while a
  // PipeWire client is linked the node becomes a client of the new device's. Off the loop and
  // data threads.
  void serve(hal::AudioObjectID device);
  // Some PipeWire client is linked to the node.
  bool streaming() const { return streaming_.load(); }

 private:
  HostedDeviceNode(std::shared_ptr<pipewire::PipeWireConnection> connection, std::shared_ptr<AudioServerHost> host,
                   hal::AudioObjectID device, Description description);
  bool connect(std::string* error);

  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onIOChanged(void* data, std::uint32_t id, void* area, std::uint32_t size);
  static void onProcess(void* data);
  static void onTimer(void* data, std::uint64_t expirations);
  static void startGrid(void* data);
  static void stopGrid(void* data);
  // Loop thread.
  void startStreaming();
  void stopStreaming();
  std::uint32_t quantum() const;
  pw_loop* dataLoop() const;
  // Data thread.
  void armTimer(std::uint64_t hostTime);
  // Arms the timer for the grid point, or one quantum from now while the device is withdrawn.
  void armTimerFor(std::int64_t gridSample);
  void process();
  void transfer(const DeviceIOCycle& cycle);

  const std::shared_ptr<pipewire::PipeWireConnection> connection_;
  const std::shared_ptr<AudioServerHost> host_;
  const Description description_;

  // Loop lock.
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  std::uint32_t clientID_ = 0;
  bool closing_ = false;

  std::atomic<hal::AudioObjectID> device_;  // written under the loop lock, read everywhere
  std::atomic<bool> streaming_{false};  // a client of the hosted device
  std::atomic<spa_io_position*> position_{nullptr};

  // Data thread.
  spa_source* timer_ = nullptr;
  std::int64_t grid_ = 0;  // the next grid point the timer fires for
  std::int64_t tickSample_ = 0;  // the grid point the timer triggered the graph for
  std::int64_t followNext_ = 0;
  CycleFollower follower_;
  TimerCycles timerCycles_;
  bool cycleOpen_ = false;   // a sink's triggered cycle has not reached its process() yet
  std::int64_t waited_ = 0;  // timer firings the next grid point has waited for it
  float* buffer_ = nullptr;  // the PipeWire buffer of the cycle running now
  std::uint32_t bufferFrames_ = 0;
};

}  // namespace orvella::audioserver
