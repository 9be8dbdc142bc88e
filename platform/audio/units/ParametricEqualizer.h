#pragma once
// The equaliser unit's signal path: N second-order bands in series (band 0 first, designs in
// BiquadCoefficients.h), then the global gain. Transposed direct form II, state and
// coefficients in double precision, samples in float.
//
// A steady stereo signal runs the whole cascade frame by frame with both channels in one vector
// (runStereoCascade); ramps and other channel counts run band by band (runBand), the reference
// that the fast form is tested against.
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

#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/audio/units/BiquadCoefficients.h"
#include "platform/audio/units/EQFilterParameters.h"
#include "platform/audio/units/EffectProcessor.h"
#include "platform/audio/units/GainRamp.h"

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
  // Both channels of a steady stereo signal as one vector per band, the whole cascade per frame:
  // the bands' recurrences overlap instead of waiting on each other.
  using Pair = double __attribute__((vector_size(16)));
  struct Section {
    Pair b0, b1, b2, a1, a2, s1, s2;
  };
  void takeParameters();
  // One band over the whole call, channel by channel (ramps, other channel counts).
  void runBand(Band& band, float* const* channels, std::uint32_t channelCount, std::uint32_t frames);
  void runStereoCascade(float* left, float* right, std::uint32_t frames);
  static Pair stepSection(const Section& section, Pair& s1, Pair& s2, Pair x);
  template <std::size_t N>
  static void runCascade(Section* sections, float* left, float* right, std::uint32_t frames);
  template <std::size_t N>
  [[gnu::noinline]] static void runFullCascade(const Section* sections, Pair* s1, Pair* s2, Pair* in, float* left,
                                               float* right, std::int64_t begin, std::int64_t end);

  std::atomic<std::uint64_t> version_{1};
  std::vector<std::unique_ptr<EQFilterParameters>> parameters_;
  std::atomic<float> globalGain_{0};

  // Render thread.
  std::vector<Band> bands_;
  std::vector<Section> cascade_;  // the bands that are not the identity, in order
  std::uint64_t seenVersion_ = 0;
  bool primed_ = false;
  double sampleRate_ = 48000;
  std::uint32_t rampFrames_ = 480;
  GainRamp gain_;
  float gainTarget_ = 1;
};

}  // namespace orvella
