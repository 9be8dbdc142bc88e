/*
 * Moves a node's output from the render thread to a tap block. write() copies frames into a ring
 * of four preallocated slots and marks each full slot busy. The pump's worker drains posted slots
 * into one sync on the tap queue, where deliver() runs the block and frees the slot. Under the
 * deterministic scheduler no worker starts, so write() posts deliveries to the tap queue itself.
 */
#include "platform/audio/engine/AudioTap.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/Scheduler.h"

namespace orvella {
namespace {
constexpr std::size_t kSlots = 4;
}

void AudioTapPump::start(const rt::DispatchQueue& queue) {
  // A second start() does nothing, and so does a start() under an installed scheduler. In both
  // cases post() keeps failing and write() takes the fallback path.
  if (running_.load() || rt::detail::installedScheduler() != nullptr) return;
  running_.store(true);
  worker_ = std::thread([this, queue] { run(queue); });
}

void AudioTapPump::stop() {
  // The exchange makes a repeated stop(), or a stop() without a start(), a no-op.
  if (!running_.exchange(false)) return;
  // Wakes the worker so it sees running_ as false, drains once more and exits.
  wake_.release();
  worker_.join();
}

bool AudioTapPump::post(AudioTap* tap, std::size_t slot) {
  if (!running_.load(std::memory_order_acquire) || !queue_.push(Delivery{tap, slot})) return false;
  wake_.release();
  return true;
}

void AudioTapPump::run(rt::DispatchQueue queue) {
  for (;;) {
    wake_.acquire();
    deliverQueued(queue);
    if (!running_.load()) break;
  }
  deliverQueued(queue);  // what the last cycles handed over
}

void AudioTapPump::deliverQueued(const rt::DispatchQueue& queue) {
  // Wakes that find the queue empty return without blocking on the tap queue.
  if (queue_.size() == 0) return;
  // All pending deliveries run inside one sync, in the order the render thread pushed them.
  queue.sync([this] {
    for (Delivery d; queue_.pop(d);) d.tap->deliver(*d.tap->slots_[d.slot]);
  });
}

AudioTap::AudioTap(AudioFormat format, std::uint32_t bufferSize, AudioTapBlock block, rt::DispatchQueue queue,
                   AudioTapPump* pump)
    : bufferSize_(std::max<std::uint32_t>(1, bufferSize)), block_(std::move(block)), queue_(std::move(queue)),
      pump_(pump) {
  for (std::size_t i = 0; i < kSlots; ++i) slots_.push_back(std::make_unique<Slot>(format, bufferSize_));
}

void AudioTap::write(const AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when) {
  std::uint32_t done = 0;
  while (done < frames) {
    Slot& slot = *slots_[filling_];
    // At the start of a buffer, a slot that is still busy means delivery is four buffers behind.
    // The rest of this call is counted as dropped.
    if (filled_ == 0) {
      if (slot.busy.load(std::memory_order_acquire)) {
        dropped_.fetch_add(frames - done);
        return;
      }
      // Stamps the sample time of the buffer's first frame. For example, sampleTime 1000 with 256
      // frames already copied gives 1256.
      slot.when = AudioTimeStamp{when.sampleTime + done, when.hostTime};
    }
    // For example, bufferSize 1024, filled_ 900 and 512 frames left gives n = 124. The remaining
    // 388 frames go into the next slot.
    const std::uint32_t n = std::min(frames - done, bufferSize_ - filled_);
    AudioBufferList* target = slot.buffer.mutableAudioBufferList();
    for (std::uint32_t b = 0; b < target->numberBuffers; ++b) {
      // Extra target channels repeat the input's last channel, so mono fills both sides of stereo.
      // An input with no buffers writes silence.
      const auto* source = io.numberBuffers > 0
                               ? static_cast<const float*>(io.buffers[std::min(b, io.numberBuffers - 1)].data)
                               : nullptr;
      auto* dest = static_cast<float*>(target->buffers[b].data) + filled_;
      if (source) std::memcpy(dest, source + done, n * sizeof(float));
      else std::memset(dest, 0, n * sizeof(float));
    }
    filled_ += n;
    done += n;
    if (filled_ == bufferSize_) {
      slot.buffer.setFrameLength(bufferSize_);
      // The slot is marked busy before posting, so it is not refilled until deliver() clears the
      // flag.
      slot.busy.store(true, std::memory_order_release);
      if (!pump_ || !pump_->post(this, filling_)) {
        if (pump_ && rt::detail::installedScheduler() == nullptr) {
          // The worker is not there to take it (the engine is stopping): the buffer is dropped.
          slot.busy.store(false, std::memory_order_release);
          dropped_.fetch_add(bufferSize_);
        } else {
          // Capturing a shared_ptr keeps the tap alive until the queued call runs.
          queue_.async([self = shared_from_this(), &slot] { self->deliver(slot); });
        }
      }
      filled_ = 0;
      filling_ = (filling_ + 1) % slots_.size();
    }
  }
}

void AudioTap::deliver(Slot& slot) {
  // A deactivated tap skips the block but still frees the slot.
  if (active_.load()) block_(slot.buffer, slot.when);
  slot.busy.store(false, std::memory_order_release);
}

}  // namespace orvella
