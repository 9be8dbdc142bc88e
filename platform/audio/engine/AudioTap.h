#pragma once
// A tap on a node's output: the render thread copies the node's output into fixed-size
// buffers, and every full buffer is handed to the tap's block on the engine's tap queue
// ("orvella.audiotap", a thread of its own in the program).
//
// Threads: write() on the render thread (copies into one of four buffers made in advance; posts
// one delivery per full buffer); the block runs on the tap queue; deactivate() on the engine's
// thread, after which no block starts. A buffer whose slot is still being delivered is dropped
// (the tap thread fell behind by four buffers).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/audio/units/AudioUnitTypes.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

using AudioTapBlock = std::function<void(const AudioPCMBuffer& buffer, const AudioTimeStamp& when)>;

class AudioTap : public std::enable_shared_from_this<AudioTap> {
 public:
  AudioTap(AudioFormat format, std::uint32_t bufferSize, AudioTapBlock block, rt::DispatchQueue queue);

  void write(const AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when);
  void deactivate() { active_.store(false); }
  std::uint64_t droppedFrames() const { return dropped_.load(); }

 private:
  struct Slot {
    explicit Slot(const AudioFormat& format, std::uint32_t frames) : buffer(format, frames) {}
    AudioPCMBuffer buffer;
    AudioTimeStamp when;
    std::atomic<bool> busy{false};
  };
  void deliver(Slot& slot);

  const std::uint32_t bufferSize_;
  const AudioTapBlock block_;
  const rt::DispatchQueue queue_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<bool> active_{true};
  std::atomic<std::uint64_t> dropped_{0};
  // Render thread only.
  std::size_t filling_ = 0;
  std::uint32_t filled_ = 0;
};

}  // namespace orvella
