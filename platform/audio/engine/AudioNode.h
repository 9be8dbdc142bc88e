#pragma once
// A node of an audio engine's graph: a source, an effect unit, the main mixer or the output.
// The engine renders its nodes in signal order, each in place in a buffer of its own that holds
// the sum of its inputs (silence for a source) in its output format.
//
// Threads: attaching, connecting and the taps belong to the engine's thread (the main thread);
// prepare() runs there and may allocate; renderInPlace() runs on the render thread (the output
// device's I/O thread, or the caller of an offline render) and must not allocate, block or log.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/audio/engine/AudioTap.h"
#include "platform/audio/units/AudioUnitTypes.h"

namespace orvella {

class AudioEngine;

class AudioNode {
 public:
  virtual ~AudioNode();
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // Hands the node's output on bus 0 to `block` in buffers of `bufferSize` frames on the engine's
  // tap queue. `format` must be none (the node's output format) or that format. False when the
  // node is not attached, the bus is not 0, the format differs or the bus already has a tap.
  bool installTap(std::uint32_t bus, std::uint32_t bufferSize, std::optional<AudioFormat> format,
                  AudioTapBlock block);
  // After it returns, the tap's block is not running and does not run again.
  void removeTap(std::uint32_t bus);
  bool hasTap(std::uint32_t bus) const { return bus == 0 && tap_ != nullptr; }

  AudioFormat outputFormat(std::uint32_t bus) const;
  AudioEngine* engine() const { return engine_; }

 protected:
  AudioNode() = default;
  // Inputs the node mixes: 0 for a source, 1 for an effect, any number for a mixer.
  virtual std::uint32_t maximumInputs() const = 0;
  virtual void prepare(const AudioFormat& /*format*/, std::uint32_t /*maximumFrames*/) {}
  virtual void renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when) = 0;

 private:
  friend class AudioEngine;
  AudioEngine* engine_ = nullptr;
  AudioFormat outputFormat_ = AudioFormat::standard(48000, 2);
  std::shared_ptr<AudioTap> tap_;            // engine thread
  std::atomic<AudioTap*> renderTap_{nullptr};  // what the render thread writes to
};

}  // namespace orvella
