#pragma once
// WebRTC's noise suppressor (audio-processing module 0.3, noise suppression only, level high),
// all channels in one instance, 10 ms frames. Benchmark and measurement peer only: the program
// never links it.
#include <cstddef>
#include <memory>

namespace webrtc {
class AudioProcessing;
}

namespace orvella::bench {

class WebRtcDenoiserPeer {
 public:
  WebRtcDenoiserPeer(std::size_t channels, int sampleRate);
  ~WebRtcDenoiserPeer();
  WebRtcDenoiserPeer(const WebRtcDenoiserPeer&) = delete;
  WebRtcDenoiserPeer& operator=(const WebRtcDenoiserPeer&) = delete;

  std::size_t frameSize() const { return frameSize_; }
  // Denoises one frame of every channel in place (float in -1...1).
  void processFrame(float* const* channels);

 private:
  std::size_t channels_;
  int sampleRate_;
  std::size_t frameSize_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
};

}  // namespace orvella::bench
