#pragma once
// A tap on a node's output: the render thread copies the node's output into fixed-size
// buffers, and every full buffer is handed to the tap's block on the engine's tap queue
// ("orvella.audiotap", a thread of its own in the program).
//
// Threads: write() on the render thread copies into one of four buffers made in advance and
// hands a full one to the engine's tap pump (no lock, no allocation, no thread start); the pump's
// worker, started with the engine, runs the blocks on the tap queue. deactivate() on the engine's
// thread, after which no block starts. A buffer whose slot is still being delivered is dropped
// (the tap thread fell behind by four buffers). Under the deterministic test scheduler, which has
// no worker threads, full buffers are posted to the tap queue directly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/audio/buffers/SpscQueue.h"
#include "platform/audio/units/AudioUnitTypes.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

using AudioTapBlock = std::function<void(const AudioPCMBuffer& buffer, const AudioTimeStamp& when)>;

class AudioTap;

// Carries full tap buffers from the render thread to the tap queue: a queue made in advance that
// the render thread pushes to and a worker thread pops from, woken by a semaphore.
//
// Threads: start() and stop() on the engine's thread; post() on the render thread.
class AudioTapPump {
 public:
  AudioTapPump() = default;
  ~AudioTapPump() { stop(); }
  AudioTapPump(const AudioTapPump&) = delete;
  AudioTapPump& operator=(const AudioTapPump&) = delete;

  // Starts the worker delivering on `queue`; does nothing under the deterministic scheduler.
  void start(const rt::DispatchQueue& queue);
  // Delivers what is still queued, then ends the worker.
  void stop();
  // False when no worker runs or the queue is full.
  bool post(AudioTap* tap, std::size_t slot);

 private:
  struct Delivery {
    AudioTap* tap;
    std::size_t slot;
  };
  void run(rt::DispatchQueue queue);
  void deliverQueued(const rt::DispatchQueue& queue);

  SpscQueue<Delivery> queue_{64};
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> running_{false};
  std::thread worker_;
};

class AudioTap : public std::enable_shared_from_this<AudioTap> {
 public:
  AudioTap(AudioFormat format, std::uint32_t bufferSize, AudioTapBlock block, rt::DispatchQueue queue,
           AudioTapPump* pump = nullptr);

  void write(const AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when);
  void deactivate() { active_.store(false); }
  std::uint64_t droppedFrames() const { return dropped_.load(); }

 private:
  friend class AudioTapPump;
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
  AudioTapPump* const pump_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<bool> active_{true};
  std::atomic<std::uint64_t> dropped_{0};
  // Render thread only.
  std::size_t filling_ = 0;
  std::uint32_t filled_ = 0;
};

}  // namespace orvella
