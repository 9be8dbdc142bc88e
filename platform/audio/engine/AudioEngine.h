#pragma once
// An audio engine: a graph of nodes rendered in signal order, played on an output device or
// rendered offline by the caller.
//
// Graph: attach() nodes, connect() them in one format; the main mixer (made on first use) is
// connected to the output node in the standard format at 48 kHz, stereo. The graph renders at
// the rate of that connection; a connection in another rate is refused. Changes of the graph
// are accepted only while the engine is stopped; node parameters change at any time.
//
// Rendering to a device: start() makes the engine an I/O client of its output device (the one
// set through the output node's unit, else the system's default output). Each device cycle
// renders the graph for the cycle's frames (in pieces of at most maximumFramesToRender) and
// writes the main mixer's output to the device: channel c of the device receives graph channel
// min(c, channels − 1), a mono device the mean of the two; a device at another rate is fed
// through a linear-interpolation converter.
//
// Offline (manual) rendering: with the mode enabled, start() only prepares, and
// renderOffline() renders on the caller's thread. For the same input the result is the same as
// clocked rendering, sample for sample.
//
// Threads: every method on the engine's thread (the main thread, or one thread of the caller's
// choosing in offline use), except isRunning() (any thread). The render thread is the output
// device's I/O thread; it touches the graph, which does not change while the engine runs, and
// the nodes' atomics. Taps deliver on the serial queue "orvella.audiotap" of this engine, fed by a
// worker that start() starts and stop() ends. Rendering allocates nothing, takes no lock, starts
// no thread and logs nothing: everything it needs is made by prepare() and start().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/engine/AudioEngineError.h"
#include "platform/audio/devices/AudioHardware.h"
#include "platform/audio/engine/AudioMixerNode.h"
#include "platform/audio/engine/AudioNode.h"
#include "platform/audio/engine/AudioOutputNode.h"
#include "platform/audio/units/LinearResampler.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

enum class ManualRenderingMode { offline };
enum class ManualRenderingStatus { error = -1, success = 0, insufficientDataFromInputNode = 1, cannotDoInCurrentContext = 2 };

class AudioEngine {
 public:
  explicit AudioEngine(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());
  ~AudioEngine();  // stops
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // False when the node belongs to another engine or the engine runs.
  bool attach(const std::shared_ptr<AudioNode>& node);
  // Connects the source's output to the next free input of the destination. False when a node
  // is not attached, the destination has no free input, the rate differs from the graph's or the
  // engine runs.
  bool connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
               const AudioFormat& format);
  const std::shared_ptr<AudioMixerNode>& mainMixerNode();
  const std::shared_ptr<AudioOutputNode>& outputNode() const { return outputNode_; }

  // Allocates the render buffers (start() does it when needed).
  void prepare();
  std::optional<AudioEngineError> start();
  void stop();
  bool isRunning() const { return running_.load(); }

  std::uint32_t maximumFramesToRender() const { return maximumFrames_; }

  // Tests only: the next device cycle holds its render thread for `duration` before rendering,
  // as an overloaded machine would.
  void stallNextCycleForTesting(std::chrono::nanoseconds duration) { stall_.store(duration.count()); }

  // Only while stopped.
  std::optional<AudioEngineError> enableManualRenderingMode(ManualRenderingMode mode, const AudioFormat& format,
                                                            std::uint32_t maximumFrameCount);
  bool isInManualRenderingMode() const { return manual_; }
  const AudioFormat& manualRenderingFormat() const { return manualFormat_; }
  std::uint32_t manualRenderingMaximumFrameCount() const { return maximumFrames_; }
  // Renders `frames` frames into `buffer` (of the manual rendering format) and sets its frame
  // length. The engine must be started in the offline mode.
  ManualRenderingStatus renderOffline(std::uint32_t frames, AudioPCMBuffer& buffer, AudioEngineError* error = nullptr);

 private:
  friend class AudioNode;
  friend class AudioOutputUnit;

  struct Connection {
    AudioNode* source;
    AudioNode* destination;
  };
  struct Step {
    AudioNode* node;
    std::vector<std::size_t> inputs;  // indices of earlier steps
    // A node with one input of its own channel count works in place in that input's buffers
    // (every node has one output, so nothing else reads them); others have buffers of their own.
    bool inPlace = false;
    std::vector<float> storage;
    AudioBufferList list;
  };

  const rt::DispatchQueue& tapQueue();
  // A tap removed while the engine runs lives until the engine stops (the render thread may hold it).
  void retire(std::shared_ptr<AudioTap> tap);
  OSStatus setOutputDevice(AudioObjectID device);
  AudioObjectID resolvedOutputDevice() const;
  double renderRate() const;
  bool ensurePrepared();
  std::optional<AudioEngineError> startIO(AudioObjectID deviceID);
  void stopIO();
  // Render thread: renders `frames` (≤ maximumFrames_) frames; returns the output node's buffer.
  const AudioBufferList& renderGraph(std::uint32_t frames, std::uint64_t hostTime);
  void renderToDevice(const AudioIOCycle& cycle, AudioBufferList& output);

  std::shared_ptr<AudioHardware> hardware_;
  std::vector<std::shared_ptr<AudioNode>> nodes_;
  std::vector<Connection> connections_;
  std::shared_ptr<AudioMixerNode> mainMixer_;
  std::shared_ptr<AudioOutputNode> outputNode_;
  std::optional<rt::DispatchQueue> tapQueue_;
  AudioTapPump tapPump_;  // runs from start() to stop()
  std::vector<std::shared_ptr<AudioTap>> retiredTaps_;

  bool manual_ = false;
  AudioFormat manualFormat_ = AudioFormat::standard(48000, 2);
  std::uint32_t maximumFrames_ = 4096;
  bool prepared_ = false;
  std::atomic<bool> running_{false};
  std::shared_ptr<AudioDevice> device_;
  AudioDeviceIOProcID ioID_ = 0;

  // Render thread (or the offline caller) while running; rebuilt by prepare().
  std::vector<Step> plan_;
  double sampleTime_ = 0;
  LinearResampler converter_;
  double converterRate_ = 0;
  std::vector<float> pending_;  // rendered graph frames the converter has not used yet
  std::uint32_t pendingFrames_ = 0;
  std::vector<float> converted_;  // the converter's output of one cycle, before the channel map
  std::atomic<std::int64_t> stall_{0};
};

}  // namespace orvella
