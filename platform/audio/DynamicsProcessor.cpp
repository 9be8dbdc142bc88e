/*
 * Compresses a block of audio in place, using one gain for all channels that follows the loudest
 * channel at each frame. setParameter() stores each value clamped in its atomic and bumps
 * version_. process() calls takeParameters(), which re-derives the decibel, linear and smoothing
 * values only when that version has moved. The gain reduction in decibels is smoothed sample by
 * sample with separate attack and release coefficients and carried across calls in reduction_.
 * prepare() sets the sample rate and reset() clears that reduction.
 */
#include "platform/audio/DynamicsProcessor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvella {
namespace {

struct Range {
  float lo, hi;
};
// These are the limits setParameter() clamps to. The default branch is reached only for the
// overall gain, because parameter() returns null for any other unknown id.
Range rangeOf(AudioUnitParameterID id) {
  switch (id) {
    case kDynamicsProcessorParam_Threshold: return {-40, 20};
    case kDynamicsProcessorParam_HeadRoom: return {0.1f, 40};
    case kDynamicsProcessorParam_AttackTime: return {0.0001f, 0.2f};
    case kDynamicsProcessorParam_ReleaseTime: return {0.01f, 3};
    default: return {-40, 40};  // overall gain
  }
}

// A reduction this close to 0 dB (a 1e-6 change of amplitude) counts as none.
constexpr double kNoReduction = -1e-5;
constexpr double kDecibelsToLog = std::numbers::ln10 / 20;

}  // namespace

// Soft knee above the threshold: the output level approaches threshold + headroom but never
// reaches it. With threshold −20, headroom 10 and x = −10 dB, the output is −20 + 10·(1 − e^−1) ≈
// −13.68 dB, a reduction of 3.68 dB.
double DynamicsProcessor::staticCurve(double x, double threshold, double headroom) {
  if (x <= threshold) return x;
  return threshold + headroom * (1 - std::exp(-(x - threshold) / headroom));
}

std::atomic<float>* DynamicsProcessor::parameter(AudioUnitParameterID id) {
  // Shares the lookup with the const overload. The atomics it points at are members of this
  // non-const object.
  return const_cast<std::atomic<float>*>(static_cast<const DynamicsProcessor*>(this)->parameter(id));
}

const std::atomic<float>* DynamicsProcessor::parameter(AudioUnitParameterID id) const {
  switch (id) {
    case kDynamicsProcessorParam_Threshold: return &threshold_;
    case kDynamicsProcessorParam_HeadRoom: return &headroom_;
    case kDynamicsProcessorParam_AttackTime: return &attack_;
    case kDynamicsProcessorParam_ReleaseTime: return &release_;
    case kDynamicsProcessorParam_OverallGain: return &gain_;
    default: return nullptr;
  }
}

OSStatus DynamicsProcessor::setParameter(AudioUnitParameterID id, float value) {
  auto* p = parameter(id);
  if (!p) return kAudioUnitErr_InvalidParameter;
  if (std::isnan(value)) return kAudioUnitErr_InvalidParameter;
  const Range r = rangeOf(id);
  p->store(std::clamp(value, r.lo, r.hi));
  // The release ordering pairs with the acquire in takeParameters(), so the new value is visible
  // once the version change is seen.
  version_.fetch_add(1, std::memory_order_release);
  return noErr;
}

OSStatus DynamicsProcessor::getParameter(AudioUnitParameterID id, float& value) const {
  const auto* p = parameter(id);
  if (!p) return kAudioUnitErr_InvalidParameter;
  value = p->load();
  return noErr;
}

void DynamicsProcessor::prepare(double sampleRate, std::uint32_t, std::uint32_t) {
  sampleRate_ = sampleRate;
  // With seenVersion_ at 0, the next process() rebuilds the coefficients for the new sample rate
  // unless version_ itself is still 0.
  seenVersion_ = 0;
  reset();
}

void DynamicsProcessor::reset() { reduction_ = 0; }

void DynamicsProcessor::takeParameters() {
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  if (version == seenVersion_) return;
  seenVersion_ = version;
  thresholdDB_ = threshold_.load();
  headroomDB_ = headroom_.load();
  thresholdLinear_ = std::pow(10.0, thresholdDB_ / 20);
  // One-pole coefficient for a time constant in seconds: an attack of 0.01 s at 48 kHz gives
  // exp(−1/480) ≈ 0.9979 per sample.
  attackCoefficient_ = std::exp(-1.0 / (attack_.load() * sampleRate_));
  releaseCoefficient_ = std::exp(-1.0 / (release_.load() * sampleRate_));
  makeupLinear_ = static_cast<float>(std::pow(10.0, gain_.load() / 20.0));
}

void DynamicsProcessor::process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
  takeParameters();
  if (channelCount == 0) return;
  double g = reduction_;
  for (std::uint32_t i = 0; i < frames; ++i) {
    float peak = 0;
    for (std::uint32_t c = 0; c < channelCount; ++c) peak = std::max(peak, std::fabs(channels[c][i]));
    peak = std::min(peak, 1e6f);  // an infinite sample must not leave the gain at −∞ for good
    double wanted = 0;
    // Frames below the threshold want no reduction. The comparison is made in linear terms, so
    // quiet frames skip the logarithm.
    if (peak > thresholdLinear_) {
      const double x = 20 * std::log10(static_cast<double>(peak));
      wanted = staticCurve(x, thresholdDB_, headroomDB_) - x;
    }
    if (wanted != g) {
      // A more negative target means more reduction and uses the attack coefficient; moving back
      // towards 0 uses release.
      const double a = wanted < g ? attackCoefficient_ : releaseCoefficient_;
      g = wanted + a * (g - wanted);
      // Exponential release never quite reaches 0, so a tail within kNoReduction snaps to exactly
      // 0, which lets the gain below skip the exponential.
      if (wanted == 0 && g > kNoReduction) g = 0;
    }
    // The exponential computes 10^(g/20): g = −6 dB gives about 0.501, which is then multiplied by
    // the makeup gain. Frames at exactly unity skip the multiply.
    const float gain = g == 0 ? makeupLinear_ : makeupLinear_ * static_cast<float>(std::exp(g * kDecibelsToLog));
    if (gain != 1.0f) {
      for (std::uint32_t c = 0; c < channelCount; ++c) channels[c][i] *= gain;
    }
  }
  reduction_ = g;
}

}  // namespace orvella
