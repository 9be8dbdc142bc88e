#pragma once
// Plain audio buffer types shared by the capture layer, the engine and its render callbacks:
// a status code, a list of (possibly non-interleaved) buffers, a stream format and an owned
// PCM buffer. None of them allocates after construction.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvella {

using OSStatus = std::int32_t;
constexpr OSStatus noErr = 0;

struct AudioBuffer {
  std::uint32_t numberChannels = 1;
  std::uint32_t dataByteSize = 0;
  void* data = nullptr;
};

// A list of up to kMaxAudioBuffers buffers; numberBuffers says how many are in use.
constexpr std::size_t kMaxAudioBuffers = 16;
struct AudioBufferList {
  std::uint32_t numberBuffers = 0;
  AudioBuffer buffers[kMaxAudioBuffers];
};

enum class AudioCommonFormat { float32, int16 };

struct AudioFormat {
  double sampleRate = 48000;
  std::uint32_t channelCount = 2;
  bool interleaved = false;
  AudioCommonFormat commonFormat = AudioCommonFormat::float32;

  // The engines' standard format: non-interleaved 32-bit float.
  static AudioFormat standard(double sampleRate, std::uint32_t channels) {
    return AudioFormat{sampleRate, channels, false, AudioCommonFormat::float32};
  }
  // "2 ch, 48000 Hz, Float32, deinterleaved"
  std::string description() const;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// An owned PCM buffer of frameCapacity frames. floatChannelData() is null unless the format is
// non-interleaved float32; then it has one pointer per channel.
class AudioPCMBuffer {
 public:
  AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity);
  AudioPCMBuffer(const AudioPCMBuffer&) = delete;
  AudioPCMBuffer& operator=(const AudioPCMBuffer&) = delete;

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity; the buffer list's byte sizes follow.
  void setFrameLength(std::uint32_t frames);

  float* const* floatChannelData() { return floatPointers_.empty() ? nullptr : floatPointers_.data(); }
  const float* const* floatChannelData() const {
    return floatPointers_.empty() ? nullptr : floatPointers_.data();
  }
  AudioBufferList* mutableAudioBufferList() { return &list_; }
  const AudioBufferList* audioBufferList() const { return &list_; }

 private:
  AudioFormat format_;
  std::uint32_t frameCapacity_;
  std::uint32_t frameLength_ = 0;
  std::vector<float> floatStorage_;
  std::vector<std::int16_t> intStorage_;
  std::vector<float*> floatPointers_;
  AudioBufferList list_;
};

}  // namespace orvella
