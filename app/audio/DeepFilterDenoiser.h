#pragma once
// Voice isolation for the noise chain: adapts the speech-enhancement bridge, which takes exactly
// one hop (frameLength samples) per call, to render quanta of any length processed in place.
// The output trails the input by exactly frameLength samples (on top of the runtime's own
// latency): a delay line of frameLength zeros is put in front on the first call after creation
// or reset().
//
// Threads: created on the loading queue; process(), reset() and setStrength() on the audio
// render thread only, one call at a time (the bridge handle is used by one thread at a time).
// None of them allocates, locks or logs: the FIFOs never hold more than two hops, well inside
// the capacity reserved up front. Destroyed on whichever thread drops the last reference.
#include <cstdint>
#include <vector>

#include "app/audio/StreamingDenoiser.h"
#include "app/audio/denoise-bridge/DenoiseBridge.h"

namespace orvella {

class DeepFilterDenoiser final : public StreamingDenoiser {
 public:
  // Takes ownership of a non-null handle from ov_df_create, created for `strength` (0...1).
  DeepFilterDenoiser(OvDfState* state, float strength);
  ~DeepFilterDenoiser() override;
  DeepFilterDenoiser(const DeepFilterDenoiser&) = delete;
  DeepFilterDenoiser& operator=(const DeepFilterDenoiser&) = delete;

  std::size_t frameLength() const { return frameLength_; }

  // Replaces `frames` samples with the denoised signal, delayed by frameLength samples. A hop the
  // bridge fails passes through unprocessed with the same delay.
  void process(float* samples, std::int64_t frames) override;
  // Empties both FIFOs; the next process() starts with a fresh delay line. The runtime's own
  // streaming state is untouched.
  void reset() override;
  // A strength other than the one last applied (NaN always counts as other) becomes an
  // attenuation limit of 100 x strength dB.
  void setStrength(float strength) override;

  // Tests: samples waiting for a whole hop, and processed samples not yet handed out.
  std::size_t pendingInput() const { return inFIFO_.size(); }
  std::size_t pendingOutput() const { return outFIFO_.size(); }

 private:
  OvDfState* state_;
  std::size_t frameLength_;
  std::vector<float> inFIFO_;
  std::vector<float> outFIFO_;
  std::vector<float> inFrame_;
  std::vector<float> outFrame_;
  float appliedStrength_;
  bool primed_ = false;
};

}  // namespace orvella
