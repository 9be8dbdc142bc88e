#pragma once
// A mixer: the sum of its inputs at its output volume. The engine's main mixer feeds the output.
// A change of the volume is ramped over 10 ms, so that it does not click.
//
// Threads: setOutputVolume() from any thread (an atomic); the ramp runs on the render thread.
#include <atomic>

#include "platform/audio/engine/AudioNode.h"
#include "platform/audio/units/GainRamp.h"

namespace orvella {

class AudioMixerNode final : public AudioNode {
 public:
  void setOutputVolume(float volume);
  float outputVolume() const { return volume_.load(); }

 protected:
  std::uint32_t maximumInputs() const override { return 64; }
  void prepare(const AudioFormat& format, std::uint32_t maximumFrames) override;
  void renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when) override;

 private:
  std::atomic<float> volume_{1.0f};
  GainRamp ramp_;  // render thread
};

}  // namespace orvella
