#pragma once
// The equaliser unit's signal path: N second-order bands in series (band 0 first, designs in
// BiquadCoefficients.h), then the global gain. Transposed direct form II, state and
// coefficients in double precision, samples in float.
//
// Changes without clicks: when the parameter version has moved at the start of a process()
// call, every band whose design changed moves from its present coefficients to the new ones
// linearly over 10 ms, sample by sample; a bypassed band moves to the identity and then costs
// nothing. The stable region of a second-order denominator (|a2| < 1, |a1| < 1 + a2) is convex,
// so every filter on the way is stable. The global gain ramps over the same time. The first call
// after reset() takes the designs at once.
//
// Threads: band parameters and the global gain from any thread (atomics); prepare() on the
// engine's thread; reset() and process() on the render thread, allocation-free.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/BiquadCoefficients.h"
#include "platform/audio/EQFilterParameters.h"
#include "platform/audio/EffectProcessor.h"
#include "platform/audio/GainRamp.h"

namespace orvella {

class ParametricEqualizer final : public EffectProcessor {
 public:
  explicit ParametricEqualizer(std::size_t bands);

  std::size_t bandCount() const { return parameters_.size(); }
  EQFilterParameters& band(std::size_t index) { return *parameters_.at(index); }
  const EQFilterParameters& band(std::size_t index) const { return *parameters_.at(index); }
  // −96 … 24 dB.
  void setGlobalGain(float decibels);
  float globalGain() const { return globalGain_.load(); }

  // What a band's parameters design at `sampleRate` (the identity while it is bypassed).
  static BiquadCoefficients design(const EQFilterParameters& band, double sampleRate);

  void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) override;
  void reset() override;
  void process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) override;

 private:
  struct Band {
    BiquadCoefficients current;
    BiquadCoefficients target;
    BiquadCoefficients step;
    std::uint32_t rampLeft = 0;
    std::array<double, kMaxAudioBuffers> s1{};
    std::array<double, kMaxAudioBuffers> s2{};
  };
  void takeParameters();
  void runBand(Band& band, float* const* channels, std::uint32_t channelCount, std::uint32_t frames);

  std::atomic<std::uint64_t> version_{1};
  std::vector<std::unique_ptr<EQFilterParameters>> parameters_;
  std::atomic<float> globalGain_{0};

  // Render thread.
  std::vector<Band> bands_;
  std::uint64_t seenVersion_ = 0;
  bool primed_ = false;
  double sampleRate_ = 48000;
  std::uint32_t rampFrames_ = 480;
  GainRamp gain_;
  float gainTarget_ = 1;
};

}  // namespace orvella
