#include "platform/audio/units/DynamicsProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace orvella {
namespace {

struct Range {
  float lo, hi;
};
Range rangeOf(AudioUnitParameterID id) {
  switch (id) {
    case kDynamicsProcessorParam_Threshold: return {-40, 20};
    case kDynamicsProcessorParam_HeadRoom: return {0.1f, 40};
    case kDynamicsProcessorParam_AttackTime: return {0.0001f, 0.2f};
    case kDynamicsProcessorParam_ReleaseTime: return {0.01f, 3};
    default: return {-40, 40};  // overall gain
  }
}

// A gain this close to 1 (0.00001 dB) counts as no reduction.
constexpr double kNoReduction = 1 - 1e-6;
constexpr double kDecibelsPerOctave = 20 / (std::numbers::ln10 / std::numbers::ln2);  // 20·log10(2)

// The render loop's logarithm and exponential, accurate to about 1e-8 (far below 0.001 dB) and
// several times cheaper than the library's; staticCurve() keeps the plain form as the reference.
//
// log2 of a positive normal float: its exponent plus ln(m)/ln 2 for the mantissa m folded into
// [√½, √2), by the series 2·(t + t³/3 + t⁵/5 + t⁷/7 + t⁹/9), t = (m − 1)/(m + 1), |t| ≤ 0.172.
inline double fastLog2(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
  bits = (bits & 0x7FFFFF) | 0x3F800000;
  float mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  double m = mantissa;
  if (m > std::numbers::sqrt2) {
    m *= 0.5;
    ++exponent;
  }
  const double t = (m - 1) / (m + 1), t2 = t * t;
  const double ln = t * (2 + t2 * (2.0 / 3 + t2 * (2.0 / 5 + t2 * (2.0 / 7 + t2 * (2.0 / 9)))));
  return exponent + ln * (1 / std::numbers::ln2);
}

// 2^y for |y| < 1000: 2^k from the exponent bits (k = y rounded), times e^(f·ln 2) for the rest
// |f| ≤ ½ by its Taylor series to the 8th power.
inline double fastExp2(double y) {
  const auto k = static_cast<std::int64_t>(y >= 0 ? y + 0.5 : y - 0.5);
  const double z = (y - static_cast<double>(k)) * std::numbers::ln2;
  constexpr double c2 = 1.0 / 2, c3 = c2 / 3, c4 = c3 / 4, c5 = c4 / 5, c6 = c5 / 6, c7 = c6 / 7, c8 = c7 / 8;
  const double series = 1 + z * (1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * (c6 + z * (c7 + z * c8)))))));
  const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return series * scale;
}

}  // namespace

double DynamicsProcessor::staticCurve(double x, double threshold, double headroom) {
  if (x <= threshold) return x;
  return threshold + headroom * (1 - std::exp(-(x - threshold) / headroom));
}

std::atomic<float>* DynamicsProcessor::parameter(AudioUnitParameterID id) {
  return const_cast<std::atomic<float>*>(static_cast<const DynamicsProcessor*>(this)->parameter(id));
}

const std::atomic<float>* DynamicsProcessor::parameter(AudioUnitParameterID id) const {
  switch (id) {
    case kDynamicsProcessorParam_Threshold: return &threshold_;
    case kDynamicsProcessorParam_HeadRoom: return &headroom_;
    case kDynamicsProcessorParam_AttackTime: return &attack_;
    case kDynamicsProcessorParam_ReleaseTime: return &release_;
    case kDynamicsProcessorParam_OverallGain: return &overallGain_;
    default: return nullptr;
  }
}

OSStatus DynamicsProcessor::setParameter(AudioUnitParameterID id, float value) {
  auto* p = parameter(id);
  if (!p) return kAudioUnitErr_InvalidParameter;
  if (std::isnan(value)) return kAudioUnitErr_InvalidParameter;
  const Range r = rangeOf(id);
  p->store(std::clamp(value, r.lo, r.hi));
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
  seenVersion_ = 0;
  reset();
}

void DynamicsProcessor::reset() { gain_ = 1; }

void DynamicsProcessor::takeParameters() {
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  if (version == seenVersion_) return;
  seenVersion_ = version;
  thresholdDB_ = threshold_.load();
  headroomDB_ = headroom_.load();
  curveScale_ = 1 / (headroomDB_ * std::numbers::ln2);
  thresholdLinear_ = std::pow(10.0, thresholdDB_ / 20);
  attackCoefficient_ = std::exp(-1.0 / (attack_.load() * sampleRate_));
  releaseCoefficient_ = std::exp(-1.0 / (release_.load() * sampleRate_));
  makeupLinear_ = static_cast<float>(std::pow(10.0, overallGain_.load() / 20.0));
}

double DynamicsProcessor::wantedGain(float peak) const {
  peak = std::min(peak, 1e6f);  // an infinite sample must not leave the gain at 0 for good
  if (!(peak > thresholdLinear_)) return 1;
  const double x = kDecibelsPerOctave * fastLog2(peak);
  const double out = thresholdDB_ + headroomDB_ * (1 - fastExp2(-(x - thresholdDB_) * curveScale_));
  return fastExp2((out - x) / kDecibelsPerOctave);
}

double DynamicsProcessor::follow(double wanted, double g) const {
  g = wanted + (wanted < g ? attackCoefficient_ : releaseCoefficient_) * (g - wanted);
  return wanted == 1 && g > kNoReduction ? 1 : g;
}

void DynamicsProcessor::process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
  takeParameters();
  if (channelCount == 0) return;
  double g = gain_;
  if (channelCount == 2) {  // the engine's case, without the loops over channels
    float* left = channels[0];
    float* right = channels[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
      g = follow(wantedGain(std::max(std::fabs(left[i]), std::fabs(right[i]))), g);
      const float gain = static_cast<float>(g) * makeupLinear_;
      left[i] *= gain;
      right[i] *= gain;
    }
  } else {
    for (std::uint32_t i = 0; i < frames; ++i) {
      float peak = 0;
      for (std::uint32_t c = 0; c < channelCount; ++c) peak = std::max(peak, std::fabs(channels[c][i]));
      g = follow(wantedGain(peak), g);
      const float gain = static_cast<float>(g) * makeupLinear_;
      for (std::uint32_t c = 0; c < channelCount; ++c) channels[c][i] *= gain;
    }
  }
  gain_ = g;
}

}  // namespace orvella
