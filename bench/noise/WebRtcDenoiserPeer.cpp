/*
 * Wraps a single WebRTC audio-processing instance with only high-level noise suppression enabled.
 * Each processFrame call passes every channel's 10 ms frame through ProcessStream, which writes
 * back into the same buffers.
 */
#include "bench/noise/WebRtcDenoiserPeer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <stdexcept>

namespace orvella::bench {

WebRtcDenoiserPeer::WebRtcDenoiserPeer(std::size_t channels, int sampleRate)
    : channels_(channels),
      sampleRate_(sampleRate),
      frameSize_(static_cast<std::size_t>(sampleRate / 100)),
      apm_(webrtc::AudioProcessing::Create()) {
  // Create can return null, and this turns that into an exception.
  if (!apm_) throw std::runtime_error("webrtc::AudioProcessing::Create failed");
  apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm_->noise_suppression()->Enable(true);
}

WebRtcDenoiserPeer::~WebRtcDenoiserPeer() = default;

void WebRtcDenoiserPeer::processFrame(float* const* channels) {
  // The same config serves input and output. The stream config carries no length, so each channel
  // pointer must hold frameSize() samples.
  const webrtc::StreamConfig config(sampleRate_, static_cast<int>(channels_));
  apm_->ProcessStream(channels, config, config, channels);
}

}  // namespace orvella::bench
