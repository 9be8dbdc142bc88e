#include "app/audio/AudioRingBuffer.h"

#include <algorithm>

namespace orvella {

void AudioRingBuffer::configure(std::int64_t channelCount, std::int64_t capacityFrames, std::int64_t maxLagFrames) {
  std::lock_guard lock(mutex_);
  channels_ = channelCount >= 2 ? channelCount : 1;
  capacity_ = std::max<std::int64_t>(0, capacityFrames);
  maxLagFrames_ = maxLagFrames;
  storage_.assign(static_cast<std::size_t>(channels_), std::vector<float>(static_cast<std::size_t>(capacity_), 0.0f));
  readIndex_ = 0;
  writeIndex_ = 0;
}

void AudioRingBuffer::write(const AudioBufferList* abl, std::int64_t frames) {
  std::lock_guard lock(mutex_);
  if (capacity_ <= 0 || frames <= 0 || abl == nullptr || abl->numberBuffers == 0) return;
  const std::int64_t buffers = std::min<std::int64_t>(abl->numberBuffers, kMaxAudioBuffers);
  // Only the last `capacity_` frames of a long write can survive in the ring.
  const std::int64_t first = std::max<std::int64_t>(0, frames - capacity_);
  for (std::int64_t c = 0; c < channels_; ++c) {
    const AudioBuffer& src = abl->buffers[std::min(c, buffers - 1)];
    const auto* samples = static_cast<const float*>(src.data);
    const std::int64_t held = samples ? std::min<std::int64_t>(src.dataByteSize / 4, frames) : 0;
    float* dst = storage_[static_cast<std::size_t>(c)].data();
    for (std::int64_t i = first; i < frames; ++i) {
      // Frames the buffer does not hold become silence, never what an earlier lap left there.
      dst[(writeIndex_ + i) % capacity_] = i < held ? samples[i] : 0.0f;
    }
  }
  afterWrite(frames);
}

void AudioRingBuffer::write(const AudioPCMBuffer& buffer) {
  const float* const* data = buffer.floatChannelData();
  if (data == nullptr) return;
  const std::int64_t frames = buffer.frameLength();
  std::lock_guard lock(mutex_);
  if (capacity_ < 1) return;
  const std::int64_t sourceChannels = std::max<std::uint32_t>(1, buffer.format().channelCount);
  const std::int64_t first = std::max<std::int64_t>(0, frames - capacity_);
  for (std::int64_t c = 0; c < channels_; ++c) {
    const float* src = data[std::min(c, sourceChannels - 1)];
    float* dst = storage_[static_cast<std::size_t>(c)].data();
    for (std::int64_t i = first; i < frames; ++i) dst[(writeIndex_ + i) % capacity_] = src[i];
  }
  afterWrite(frames);
}

void AudioRingBuffer::afterWrite(std::int64_t frames) {
  writeIndex_ += frames;
  if (writeIndex_ - readIndex_ > capacity_) readIndex_ = writeIndex_ - capacity_;
}

void AudioRingBuffer::read(AudioBufferList* abl, std::int64_t frameCount) {
  std::lock_guard lock(mutex_);
  std::int64_t avail = writeIndex_ - readIndex_;
  if (avail > maxLagFrames_) {
    const std::int64_t keep = maxLagFrames_ / 2;
    readIndex_ = writeIndex_ - keep;
    avail = keep;
  }
  const std::int64_t n = std::min(frameCount, std::max<std::int64_t>(avail, 0));
  if (abl != nullptr) {
    const std::uint32_t buffers = std::min<std::uint32_t>(abl->numberBuffers, kMaxAudioBuffers);
    for (std::uint32_t i = 0; i < buffers; ++i) {
      auto* dst = static_cast<float*>(abl->buffers[i].data);
      if (dst == nullptr) continue;
      std::int64_t copied = 0;
      if (capacity_ > 0 && channels_ > 0 && n > 0) {
        const float* src = storage_[static_cast<std::size_t>(std::min<std::int64_t>(i, channels_ - 1))].data();
        for (std::int64_t j = 0; j < n; ++j) dst[j] = src[(readIndex_ + j) % capacity_];
        copied = n;
      }
      if (copied < frameCount) std::fill(dst + copied, dst + frameCount, 0.0f);
    }
  }
  readIndex_ += n;
}

std::int64_t AudioRingBuffer::readIndex() const {
  std::lock_guard lock(mutex_);
  return readIndex_;
}

std::int64_t AudioRingBuffer::writeIndex() const {
  std::lock_guard lock(mutex_);
  return writeIndex_;
}

std::int64_t AudioRingBuffer::channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

std::int64_t AudioRingBuffer::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

}  // namespace orvella
