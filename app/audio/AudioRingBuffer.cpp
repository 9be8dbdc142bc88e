#include "app/audio/AudioRingBuffer.h"

#include <algorithm>

namespace orvella {
namespace {
// Frames over which a backlog above the steady one must last before it is cut (0.5 s at 48 kHz).
constexpr std::int64_t kExcessWindow = 24000;
}  // namespace

void AudioRingBuffer::configure(std::int64_t channelCount, std::int64_t capacityFrames, std::int64_t maxLagFrames) {
  channels_ = channelCount >= 2 ? channelCount : 1;
  capacity_ = std::max<std::int64_t>(0, capacityFrames);
  maxLagFrames_ = maxLagFrames;
  const auto samples = static_cast<std::size_t>(channels_ * capacity_);
  refilling_ = false;
  windowLowest_ = INT64_MAX;
  windowFrames_ = 0;
  storage_ = std::make_unique<std::atomic<float>[]>(samples);
  for (std::size_t i = 0; i < samples; ++i) storage_[i].store(0.0f, std::memory_order_relaxed);
  readIndex_.store(0);
  writeIndex_.store(0);
  writingTo_.store(0);
  underruns_.store(0);
  overruns_.store(0);
}

// source(c, i) gives frame i of ring channel c.
template <class Source>
void AudioRingBuffer::writeFrames(std::int64_t frames, Source source) {
  const std::int64_t w = writeIndex_.load(std::memory_order_relaxed);
  writingTo_.store(w + frames, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);  // announced before any slot changes
  // Only the last `capacity_` frames of a long write can survive in the ring.
  const std::int64_t first = std::max<std::int64_t>(0, frames - capacity_);
  for (std::int64_t c = 0; c < channels_; ++c) {
    std::atomic<float>* dst = storage_.get() + c * capacity_;
    for (std::int64_t i = first; i < frames; ++i) dst[(w + i) % capacity_].store(source(c, i), std::memory_order_relaxed);
  }
  writeIndex_.store(w + frames, std::memory_order_release);
}

void AudioRingBuffer::write(const AudioBufferList* abl, std::int64_t frames) {
  if (capacity_ <= 0 || frames <= 0 || abl == nullptr || abl->numberBuffers == 0) return;
  const std::int64_t buffers = std::min<std::int64_t>(abl->numberBuffers, kMaxAudioBuffers);
  const float* samples[kMaxAudioBuffers];
  std::int64_t held[kMaxAudioBuffers];
  for (std::int64_t b = 0; b < buffers; ++b) {
    samples[b] = static_cast<const float*>(abl->buffers[b].data);
    held[b] = samples[b] ? std::min<std::int64_t>(abl->buffers[b].dataByteSize / 4, frames) : 0;
  }
  writeFrames(frames, [&](std::int64_t c, std::int64_t i) {
    const std::int64_t b = std::min(c, buffers - 1);
    // Frames the buffer does not hold become silence, never what an earlier lap left there.
    return i < held[b] ? samples[b][i] : 0.0f;
  });
}

void AudioRingBuffer::write(const AudioPCMBuffer& buffer) {
  const float* const* data = buffer.floatChannelData();
  if (data == nullptr || capacity_ < 1) return;
  const std::int64_t sourceChannels = std::max<std::uint32_t>(1, buffer.format().channelCount);
  writeFrames(buffer.frameLength(),
              [&](std::int64_t c, std::int64_t i) { return data[std::min(c, sourceChannels - 1)][i]; });
}

void AudioRingBuffer::read(AudioBufferList* abl, std::int64_t frameCount) {
  const std::int64_t w = writeIndex_.load(std::memory_order_acquire);
  std::int64_t r = std::max(readIndex_.load(std::memory_order_relaxed), w - capacity_);
  const std::int64_t maxLag = std::max(maxLagFrames_, 4 * frameCount);
  const std::int64_t keep = maxLag / 2;
  std::int64_t avail = w - r;
  if (avail > maxLag) {
    r = w - keep;
    avail = keep;
    overruns_.fetch_add(1, std::memory_order_relaxed);
    windowLowest_ = INT64_MAX;
    windowFrames_ = 0;
  }
  if (refilling_) {
    if (avail >= keep && frameCount > 0) {
      refilling_ = false;
      r = w - keep;
      avail = keep;
      windowLowest_ = INT64_MAX;
      windowFrames_ = 0;
    } else {
      avail = 0;  // still building the backlog back up
    }
  } else if (frameCount > 0) {
    // A backlog above the steady one for a whole window, even at its lowest, is latency a glitch
    // left behind: cut it (the phase between writer and reader only ever moves it up and down).
    windowLowest_ = std::min(windowLowest_, avail);
    windowFrames_ += frameCount;
    if (windowFrames_ >= kExcessWindow) {
      if (windowLowest_ > keep + frameCount / 4) {
        r += windowLowest_ - keep;
        avail -= windowLowest_ - keep;
        overruns_.fetch_add(1, std::memory_order_relaxed);
      }
      windowLowest_ = INT64_MAX;
      windowFrames_ = 0;
    }
  }
  // A read that cannot be filled hands out silence only, rather than a scrap of sound and then
  // silence; what there is plays once the backlog is back.
  std::int64_t n = std::min(frameCount, std::max<std::int64_t>(avail, 0));
  if (n < frameCount) {
    n = 0;
    if (!refilling_) {
      refilling_ = true;
      underruns_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (!copyOut(abl, r, n, frameCount)) {
    // Lapped by the writer during the copy: start again at the present, once.
    const std::int64_t now = writeIndex_.load(std::memory_order_acquire);
    r = now - keep;
    overruns_.fetch_add(1, std::memory_order_relaxed);
    if (!copyOut(abl, r, n, frameCount)) {
      copyOut(abl, r, 0, frameCount);  // silence
      r = writeIndex_.load(std::memory_order_acquire) - keep;
    }
  }
  readIndex_.store(r + n, std::memory_order_release);
}

bool AudioRingBuffer::copyOut(AudioBufferList* abl, std::int64_t r, std::int64_t n, std::int64_t frameCount) {
  if (abl == nullptr) return true;
  const std::uint32_t buffers = std::min<std::uint32_t>(abl->numberBuffers, kMaxAudioBuffers);
  for (std::uint32_t i = 0; i < buffers; ++i) {
    auto* dst = static_cast<float*>(abl->buffers[i].data);
    if (dst == nullptr) continue;
    std::int64_t copied = 0;
    if (capacity_ > 0 && n > 0) {
      const std::atomic<float>* src = storage_.get() + std::min<std::int64_t>(i, channels_ - 1) * capacity_;
      for (std::int64_t j = 0; j < n; ++j) dst[j] = src[(r + j) % capacity_].load(std::memory_order_relaxed);
      copied = n;
    }
    if (copied < frameCount) std::fill(dst + copied, dst + frameCount, 0.0f);
  }
  if (n <= 0) return true;
  std::atomic_thread_fence(std::memory_order_acquire);  // every sample copied before the check
  return writingTo_.load(std::memory_order_relaxed) - capacity_ <= r;
}

std::int64_t AudioRingBuffer::readIndex() const {
  return std::max(readIndex_.load(std::memory_order_acquire), writeIndex() - capacity_);
}

std::int64_t AudioRingBuffer::writeIndex() const { return writeIndex_.load(std::memory_order_acquire); }

}  // namespace orvella
