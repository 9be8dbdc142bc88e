#pragma once
// An effect unit in an engine's graph: one input, one output, a processor, parameters in the
// global scope (element 0) and a bypass. Switching the bypass crossfades between the processed
// and the plain signal over 10 ms; a bypassed unit does not run its processor, and restarts it
// from a cleared state when the bypass ends.
//
// Threads: setParameter/getParameter/setBypass from any thread (they store atomics); the
// crossfade and the processor run on the render thread.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/audio/engine/AudioNode.h"
#include "platform/audio/units/EffectProcessor.h"

namespace orvella {

class AudioUnitEffect : public AudioNode {
 public:
  // The unit the description names: ('aufx', 'dcmp', 'appl') is the dynamics processor
  // (DynamicsProcessor.h). Null for a component that does not exist.
  static std::shared_ptr<AudioUnitEffect> make(const AudioComponentDescription& description);

  OSStatus setParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element, float value);
  OSStatus getParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
                        float& value) const;
  void setBypass(bool bypass) { bypass_.store(bypass); }
  bool bypass() const { return bypass_.load(); }

 protected:
  explicit AudioUnitEffect(std::unique_ptr<EffectProcessor> processor);
  EffectProcessor& processor() { return *processor_; }
  const EffectProcessor& processor() const { return *processor_; }

  std::uint32_t maximumInputs() const override { return 1; }
  void prepare(const AudioFormat& format, std::uint32_t maximumFrames) override;
  void renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when) override;

 private:
  std::unique_ptr<EffectProcessor> processor_;
  std::atomic<bool> bypass_{false};
  // Render thread.
  float wet_ = 1;  // 1 processed, 0 bypassed, between while crossfading
  float fadeStep_ = 1.0f / 480;
  std::vector<float> dry_;
  std::uint32_t maximumFrames_ = 0;
};

}  // namespace orvella
