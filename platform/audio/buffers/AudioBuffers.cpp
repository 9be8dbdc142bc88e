/*
 * Formats a stream description and lays out an AudioPCMBuffer's storage as one contiguous vector
 * split into buffers. An interleaved format gets one buffer holding all channels; otherwise there
 * is one buffer per channel, up to kMaxAudioBuffers. setFrameLength() keeps the buffer list's byte
 * sizes in step with the frame length.
 */
#include "platform/audio/buffers/AudioBuffers.h"

#include <algorithm>

namespace orvella {

std::string AudioFormat::description() const {
  std::string rate = std::to_string(sampleRate);
  // std::to_string prints six decimals. 48000.000000 loses its trailing zeros, then the dot,
  // giving 48000; 44100.500000 becomes 44100.5.
  rate.erase(rate.find_last_not_of('0') + 1);
  if (rate.back() == '.') rate.pop_back();
  return std::to_string(channelCount) + " ch, " + rate + " Hz, " +
         (commonFormat == AudioCommonFormat::float32 ? "Float32" : "Int16") +
         (interleaved ? ", interleaved" : ", deinterleaved");
}

AudioPCMBuffer::AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
  // A channel count of zero still gets one channel of storage.
  const std::uint32_t channels = std::max<std::uint32_t>(1, format_.channelCount);
  const std::uint32_t lists = format_.interleaved ? 1 : std::min<std::uint32_t>(channels, kMaxAudioBuffers);
  const std::uint32_t perBuffer = format_.interleaved ? channels : 1;
  if (format_.commonFormat == AudioCommonFormat::float32) {
    // Stereo non-interleaved with 512 frames gives 1024 floats, and the second buffer starts at
    // sample 512.
    floatStorage_.assign(static_cast<std::size_t>(frameCapacity) * lists * perBuffer, 0.0f);
  } else {
    intStorage_.assign(static_cast<std::size_t>(frameCapacity) * lists * perBuffer, 0);
  }
  list_.numberBuffers = lists;
  for (std::uint32_t b = 0; b < lists; ++b) {
    void* base = format_.commonFormat == AudioCommonFormat::float32
                     ? static_cast<void*>(floatStorage_.data() + static_cast<std::size_t>(b) * frameCapacity * perBuffer)
                     : static_cast<void*>(intStorage_.data() + static_cast<std::size_t>(b) * frameCapacity * perBuffer);
    list_.buffers[b] = AudioBuffer{perBuffer, 0, base};
    if (format_.commonFormat == AudioCommonFormat::float32 && !format_.interleaved) {
      floatPointers_.push_back(static_cast<float*>(base));
    }
  }
  // Buffers start empty: every dataByteSize is 0 until a frame length is set.
  setFrameLength(0);
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames) {
  frameLength_ = std::min(frames, frameCapacity_);
  const std::uint32_t sampleBytes = format_.commonFormat == AudioCommonFormat::float32 ? 4 : 2;
  for (std::uint32_t b = 0; b < list_.numberBuffers; ++b) {
    // For example, interleaved stereo int16 with 256 frames gives 256 × 2 × 2 = 1024 bytes.
    list_.buffers[b].dataByteSize = frameLength_ * list_.buffers[b].numberChannels * sampleBytes;
  }
}

}  // namespace orvella
