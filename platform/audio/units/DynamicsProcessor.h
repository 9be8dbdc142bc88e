#pragma once
// The dynamics processor: a feed-forward peak compressor with a smooth ceiling, behind the
// effect unit ('aufx', 'dcmp', 'appl').
//
// Parameters (global scope, element 0; values outside the range are clamped):
//   id  name                         default   range
//   0   threshold T (dB)             −20       −40 … 20
//   1   headroom H (dB)              5         0.1 … 40
//   4   attack time τa (s)           0.001     0.0001 … 0.2
//   5   release time τr (s)          0.05      0.01 … 3
//   6   overall (master) gain G (dB) 0         −40 … 40
// Any other id is kAudioUnitErr_InvalidParameter.
//
// Detector: the level of frame n is x = 20·log10(max over channels |s_c[n]|), one level for all
// channels (linked), so the stereo image does not move.
//
// Static curve, output level against input level x (dB):
//   out(x) = x                               for x ≤ T
//   out(x) = T + H · (1 − e^(−(x − T) / H))  for x > T
// which leaves the slope 1 at the threshold (no knee to hear) and never exceeds T + H: peaks
// leave the curve at most H above the threshold, then G is added. The wanted gain is
// g(x) = out(x) − x ≤ 0 dB.
//
// Time constants: the applied gain follows the wanted gain, as linear factors w[n] = 10^(g/20),
// with one pole,
//   w_s[n] = w[n] + α · (w_s[n−1] − w[n]),
// α = e^(−1/(τa·fs)) while the reduction grows (w[n] < w_s[n−1]) and e^(−1/(τr·fs)) while it
// shrinks: a step of the wanted gain factor is followed to 63 % (1 − 1/e) after τa (attack) or
// τr (release). Output: s_c[n] · w_s[n] · 10^(G / 20).
//
// So with T = −18 dB, H = 6 dB and G = 3 dB a steady signal peaks at most at −9 dBFS once the
// attack has passed. Peaks shorter than the attack time pass partly unreduced (with speech a dB
// or two above that), and an onset overshoots for a few attack times. Readers of the peak after
// the compressor (the meters, the auto-level rider) see these levels.
//
// Threads: parameters from any thread (atomics, picked up at the start of process()); prepare()
// on the engine's thread; reset() and process() on the render thread, allocation-free.
#include <atomic>

#include "platform/audio/units/EffectProcessor.h"

namespace orvella {

constexpr AudioUnitParameterID kDynamicsProcessorParam_Threshold = 0;
constexpr AudioUnitParameterID kDynamicsProcessorParam_HeadRoom = 1;
constexpr AudioUnitParameterID kDynamicsProcessorParam_AttackTime = 4;
constexpr AudioUnitParameterID kDynamicsProcessorParam_ReleaseTime = 5;
constexpr AudioUnitParameterID kDynamicsProcessorParam_OverallGain = 6;

class DynamicsProcessor final : public EffectProcessor {
 public:
  // The static curve's output level for an input level (dB).
  static double staticCurve(double inputDB, double thresholdDB, double headroomDB);

  OSStatus setParameter(AudioUnitParameterID parameter, float value) override;
  OSStatus getParameter(AudioUnitParameterID parameter, float& value) const override;

  void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) override;
  void reset() override;
  void process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) override;

 private:
  std::atomic<float>* parameter(AudioUnitParameterID id);
  const std::atomic<float>* parameter(AudioUnitParameterID id) const;
  void takeParameters();
  // The static curve as a gain factor for a frame's peak (1 at or below the threshold).
  [[gnu::always_inline]] inline double wantedGain(float peak) const;
  // One step of the applied factor towards the wanted one.
  [[gnu::always_inline]] inline double follow(double wanted, double applied) const;

  std::atomic<float> threshold_{-20};
  std::atomic<float> headroom_{5};
  std::atomic<float> attack_{0.001f};
  std::atomic<float> release_{0.05f};
  std::atomic<float> overallGain_{0};
  std::atomic<std::uint64_t> version_{1};

  // Render thread.
  double sampleRate_ = 48000;
  std::uint64_t seenVersion_ = 0;
  double thresholdDB_ = -20, headroomDB_ = 5, thresholdLinear_ = 0.1, curveScale_ = 0.2885;
  double attackCoefficient_ = 0, releaseCoefficient_ = 0;
  float makeupLinear_ = 1;
  double gain_ = 1;  // the applied gain factor w_s, ≤ 1
};

}  // namespace orvella
