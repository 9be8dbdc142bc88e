#pragma once
// A captured block of audio as the capture output delivers it (48 kHz, non-interleaved float),
// and the delegate interface of the audio data output.
#include <cstdint>
#include <vector>

#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

// Returned when the caller's list has room for fewer buffers than the block has channels.
constexpr OSStatus kSampleBufferErrorArrayTooSmall = -12737;

class AudioSampleBuffer {
 public:
  // One array per channel. numSamples defaults to the longest channel; a channel shorter than
  // numSamples describes a buffer whose byte size holds fewer samples than its frame count.
  AudioSampleBuffer(double sampleRate, std::vector<std::vector<float>> channels, std::int64_t numSamples = -1);
  // A view of samples the caller keeps alive while the block is in use: no copy, no allocation
  // (what a capture session hands a delegate on the device's thread).
  static AudioSampleBuffer view(double sampleRate, const AudioBufferList& list, std::int64_t numSamples);
  // A block whose buffer list cannot be extracted (the extraction returns `status`).
  static AudioSampleBuffer failingExtraction(std::int64_t numSamples, OSStatus status);

  std::int64_t numSamples() const { return numSamples_; }
  double sampleRate() const { return sampleRate_; }
  std::uint32_t channelCount() const {
    return isView_ ? view_.numberBuffers : static_cast<std::uint32_t>(channels_.size());
  }
  // Owned blocks only.
  const std::vector<float>& channel(std::size_t i) const { return channels_[i]; }

  // Fills `list` with one buffer per channel pointing at this block's samples (no copy), when the
  // list has room for `capacity` buffers.
  OSStatus getAudioBufferList(AudioBufferList& list, std::uint32_t capacity) const;

 private:
  double sampleRate_;
  std::vector<std::vector<float>> channels_;
  std::int64_t numSamples_;
  OSStatus extractionStatus_ = noErr;
  bool isView_ = false;
  AudioBufferList view_;
};

// Receives the captured blocks on the capture output's serial queue.
class AudioSampleBufferDelegate {
 public:
  virtual ~AudioSampleBufferDelegate() = default;
  // True: the session calls captureOutput() on the device's I/O thread, with a view of its own
  // buffers, instead of posting a copy to the output's queue; such a delegate must then neither
  // block, allocate nor log.
  virtual bool capturesOnDeviceThread() const { return false; }
  virtual void captureOutput(const AudioSampleBuffer& buffer) = 0;
};

}  // namespace orvella
