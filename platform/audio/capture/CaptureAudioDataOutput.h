#pragma once
// A capture session's audio output: the format it delivers and the delegate that receives the
// sample buffers on its serial queue.
//
// Threads: any thread; `mutex_` guards the settings and the delegate, which the session copies
// when it starts.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio/devices/AudioHardwareTypes.h"
#include "platform/audio/buffers/AudioSampleBuffer.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

// The audio settings of the output (the capture engines ask for 48 kHz, 2 channels, 32-bit
// float, non-interleaved: the defaults). Only non-interleaved 32-bit float linear PCM is
// delivered.
struct AudioCaptureSettings {
  std::uint32_t formatID = kAudioFormatLinearPCM;
  double sampleRate = 48000;
  std::uint32_t numberOfChannels = 2;
  std::uint32_t bitDepth = 32;
  bool isFloat = true;
  bool isNonInterleaved = true;
  bool isSupported() const;
};

class CaptureAudioDataOutput {
 public:
  explicit CaptureAudioDataOutput(AudioCaptureSettings settings = {}) : settings_(settings) {}

  void setAudioSettings(const AudioCaptureSettings& settings);
  AudioCaptureSettings audioSettings() const;
  // The delegate is held strongly until it is replaced.
  void setSampleBufferDelegate(std::shared_ptr<AudioSampleBufferDelegate> delegate, rt::DispatchQueue queue);
  std::shared_ptr<AudioSampleBufferDelegate> sampleBufferDelegate() const;
  std::optional<rt::DispatchQueue> sampleBufferCallbackQueue() const;

 private:
  mutable std::mutex mutex_;
  AudioCaptureSettings settings_;
  std::shared_ptr<AudioSampleBufferDelegate> delegate_;
  std::optional<rt::DispatchQueue> queue_;
};

}  // namespace orvella
