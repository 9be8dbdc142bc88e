/*
 * Keeps an output's format settings, its sample-buffer delegate and its callback queue behind one
 * mutex, so a session can read each of them from any thread. Each getter returns a copy taken
 * under the lock. isSupported decides which settings a session will accept.
 */
#include "platform/audio/capture/CaptureAudioDataOutput.h"

namespace orvella {

bool AudioCaptureSettings::isSupported() const {
  // Passes only 32-bit float, non-interleaved linear PCM with 1 to kMaxAudioBuffers channels. The
  // session fills fixed arrays of kMaxAudioBuffers per-channel pointers, so a larger count would
  // overrun them.
  return formatID == kAudioFormatLinearPCM && sampleRate > 0 && numberOfChannels >= 1 &&
         numberOfChannels <= kMaxAudioBuffers && bitDepth == 32 && isFloat && isNonInterleaved;
}

void CaptureAudioDataOutput::setAudioSettings(const AudioCaptureSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

AudioCaptureSettings CaptureAudioDataOutput::audioSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void CaptureAudioDataOutput::setSampleBufferDelegate(std::shared_ptr<AudioSampleBufferDelegate> delegate,
                                                     rt::DispatchQueue queue) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

std::shared_ptr<AudioSampleBufferDelegate> CaptureAudioDataOutput::sampleBufferDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::optional<rt::DispatchQueue> CaptureAudioDataOutput::sampleBufferCallbackQueue() const {
  std::lock_guard lock(mutex_);
  // Stays empty until a delegate is set, and startLocked refuses to run without a queue.
  return queue_;
}

}  // namespace orvella
