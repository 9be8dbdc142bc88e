#pragma once
// speexdsp's preprocessor as a noise suppressor (denoise on, its default -15 dB limit, AGC, VAD
// and dereverb off), one state per channel, 10 ms frames. Benchmark and measurement peer only:
// the program never links it.
#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;

namespace orvella::bench {

class SpeexDenoiserPeer {
 public:
  SpeexDenoiserPeer(std::size_t channels, int sampleRate);
  ~SpeexDenoiserPeer();
  SpeexDenoiserPeer(const SpeexDenoiserPeer&) = delete;
  SpeexDenoiserPeer& operator=(const SpeexDenoiserPeer&) = delete;

  std::size_t frameSize() const { return frameSize_; }
  // Denoises one frame of every channel in place (float in -1...1; speexdsp works on 16 bits).
  void processFrame(float* const* channels);

 private:
  std::size_t frameSize_;
  std::vector<SpeexPreprocessState_*> states_;
  std::vector<std::int16_t> scratch_;
};

}  // namespace orvella::bench
