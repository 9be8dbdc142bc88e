#pragma once
// The I/O half of a PipeWire audio device (the I/O contract of AudioDevice.h): its clients, and
// the stream that serves them while at least one runs: a capture stream linked to a source, or a
// playback stream linked to a sink, found by the node's name (node.dont-reconnect: when the node
// goes away the stream stays unlinked instead of falling back to another device). The stream is
// 48 kHz, 2 channels, non-interleaved 32-bit float; PipeWire converts to and from the node's own
// format. Each PipeWire cycle is one I/O cycle (cut into pieces of kMaximumFrames when larger):
// a capture cycle hands every client the same input; a playback cycle gives every client its own
// zeroed buffers and plays their sum. Both directions ask for cycles of kCycleFrames
// (node.latency). Capture: its clients keep a backlog of at most 2048 frames, and a source that
// asks for long cycles (a player's 100 ms) would otherwise hand over 2048 frames at once, a part of
// which the backlog bound then drops, over and over. Playback: what a client renders waits for its
// sink's cycle, and a client rendering from a capture backlog keeps a cycle's worth more of it;
// a graph left at PipeWire's default quantum (1024) would cost both twice what 512 frames do.
//
// Threads:
//  - process() runs on the connection's data thread (real time): it touches only the client
//    array `active_`, the clients' buffers and the sample counter, allocates nothing and takes no
//    lock.
//  - startIO/stopIO from any thread. Off the data thread they hold the loop lock throughout: they
//    make or destroy the stream and change `active_` through a blocking call on the data thread
//    (so that after stopIO no callback runs or follows). From inside a callback (the data thread)
//    they change `active_` in place and leave the stream's creation or teardown to the loop thread.
//  - `clients_` (ownership) and `stream_` are guarded by the connection's loop lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioDevice.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::pipewire {

class PipeWireAudioStream : public std::enable_shared_from_this<PipeWireAudioStream> {
 public:
  enum class Direction { capture, playback };
  static constexpr double kSampleRate = 48000;
  static constexpr std::uint32_t kChannels = 2;
  static constexpr std::uint32_t kMaximumFrames = 8192;
  static constexpr std::uint32_t kCycleFrames = 512;
  static constexpr std::size_t kMaximumClients = 16;

  // `target` is the node.name of the source or sink. Held by shared_ptr (work it leaves to the
  // loop thread holds it weakly).
  static std::shared_ptr<PipeWireAudioStream> make(std::shared_ptr<PipeWireConnection> connection, Direction direction,
                                                   std::string target);
  PipeWireAudioStream(std::shared_ptr<PipeWireConnection> connection, Direction direction, std::string target);
  ~PipeWireAudioStream();
  PipeWireAudioStream(const PipeWireAudioStream&) = delete;
  PipeWireAudioStream& operator=(const PipeWireAudioStream&) = delete;

  OSStatus startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id);
  OSStatus stopIO(AudioDeviceIOProcID id);
  // Clients whose I/O runs.
  std::size_t clientCount() const { return clientCount_.load(); }

 private:
  struct Client {
    AudioDeviceIOProcID id = 0;
    AudioDeviceIOProc proc;
    std::vector<float> output;  // playback: kChannels × kMaximumFrames
    AudioBufferList list;
    std::atomic<bool> stopped{false};  // set on the data thread when it leaves `active_`
  };

  static void onProcess(void* data);
  void process();
  void processCapture(pw_buffer& buffer);
  void processPlayback(pw_buffer& buffer);
  // Data thread.
  void activate(Client* client);
  bool deactivate(AudioDeviceIOProcID id);
  // Loop lock held.
  bool adopt(const std::shared_ptr<Client>& client);
  std::shared_ptr<Client> forget(AudioDeviceIOProcID id);
  bool ensureStream();
  void destroyStreamIfUnused();

  const std::shared_ptr<PipeWireConnection> connection_;
  const Direction direction_;
  const std::string target_;
  std::atomic<AudioDeviceIOProcID> nextID_{1};
  std::atomic<std::size_t> clientCount_{0};

  // Loop lock (the data thread reads the stream while it runs the stream's own process).
  std::vector<std::shared_ptr<Client>> clients_;
  std::atomic<pw_stream*> stream_{nullptr};
  spa_hook streamListener_{};
  std::atomic<spa_io_position*> position_{nullptr};

  // Data thread.
  std::array<Client*, kMaximumClients> active_{};
  std::size_t activeCount_ = 0;
  bool inCycle_ = false;
  std::int64_t sampleTime_ = 0;
};

}  // namespace orvella::pipewire
