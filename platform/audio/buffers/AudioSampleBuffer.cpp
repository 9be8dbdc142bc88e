/*
 * Builds captured blocks of three kinds: blocks that own one sample vector per channel, blocks
 * that wrap a caller's buffer list, and blocks that report a fixed extraction status.
 * getAudioBufferList() hands out their samples as an AudioBufferList without copying them.
 */
#include "platform/audio/buffers/AudioSampleBuffer.h"

#include <algorithm>

namespace orvella {

AudioSampleBuffer::AudioSampleBuffer(double sampleRate, std::vector<std::vector<float>> channels, std::int64_t numSamples)
    : sampleRate_(sampleRate), channels_(std::move(channels)), numSamples_(numSamples) {
  if (numSamples_ < 0) {
    numSamples_ = 0;
    // Without an explicit count the longest channel sets it, and no channels gives 0.
    for (const auto& c : channels_) numSamples_ = std::max<std::int64_t>(numSamples_, static_cast<std::int64_t>(c.size()));
  }
}

AudioSampleBuffer AudioSampleBuffer::view(double sampleRate, const AudioBufferList& list, std::int64_t numSamples) {
  AudioSampleBuffer b(sampleRate, std::vector<std::vector<float>>{}, numSamples);
  b.isView_ = true;
  // Only the list's pointers are copied; the samples stay with the caller.
  b.view_ = list;
  return b;
}

AudioSampleBuffer AudioSampleBuffer::failingExtraction(std::int64_t numSamples, OSStatus status) {
  AudioSampleBuffer b(48000, {}, numSamples);
  b.extractionStatus_ = status;
  return b;
}

OSStatus AudioSampleBuffer::getAudioBufferList(AudioBufferList& list, std::uint32_t capacity) const {
  // A stored failure status is returned before any other case is considered.
  if (extractionStatus_ != noErr) return extractionStatus_;
  if (isView_) {
    if (view_.numberBuffers > capacity) return kSampleBufferErrorArrayTooSmall;
    list = view_;
    return noErr;
  }
  const auto count = static_cast<std::uint32_t>(channels_.size());
  if (count > capacity || count > kMaxAudioBuffers) return kSampleBufferErrorArrayTooSmall;
  list.numberBuffers = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& c = channels_[i];
    // The byte size follows the channel's own length, so a channel shorter than numSamples reports
    // fewer bytes, and an empty one gets null data. The cast is needed because AudioBuffer holds a
    // non-const pointer.
    list.buffers[i] = AudioBuffer{1, static_cast<std::uint32_t>(c.size() * sizeof(float)),
                                  c.empty() ? nullptr : const_cast<float*>(c.data())};
  }
  return noErr;
}

}  // namespace orvella
