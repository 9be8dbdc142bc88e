/*
 * Runs the equaliser bands in series over each block and then applies the global gain. Parameter
 * changes bump the shared version_ counter. takeParameters() notices the change at the start of
 * process(), redesigns every band and starts a linear coefficient ramp of rampFrames_ samples for
 * each band whose design changed. runBand() filters the ramping part sample by sample, then the
 * rest with fixed coefficients, two channels at a time where it can. Per-channel state lives in s1
 * and s2 and survives across calls until reset().
 */
#include "platform/audio/ParametricEqualizer.h"

#include <algorithm>
#include <cmath>

namespace orvella {
namespace {

// Element-wise arithmetic on all five coefficients, used to step a band linearly from its present
// design to its target.
BiquadCoefficients operator-(const BiquadCoefficients& x, const BiquadCoefficients& y) {
  return {x.b0 - y.b0, x.b1 - y.b1, x.b2 - y.b2, x.a1 - y.a1, x.a2 - y.a2};
}
BiquadCoefficients operator*(const BiquadCoefficients& x, double k) {
  return {x.b0 * k, x.b1 * k, x.b2 * k, x.a1 * k, x.a2 * k};
}
BiquadCoefficients operator+(const BiquadCoefficients& x, const BiquadCoefficients& y) {
  return {x.b0 + y.b0, x.b1 + y.b1, x.b2 + y.b2, x.a1 + y.a1, x.a2 + y.a2};
}

// Keeps denormal numbers out of a decaying state.
inline double flushed(double s) { return std::fabs(s) < 1e-30 ? 0.0 : s; }

}  // namespace

ParametricEqualizer::ParametricEqualizer(std::size_t bands) : bands_(bands) {
  // Each band's parameters are given the shared version counter. Holding them through unique_ptr
  // keeps their addresses fixed for the references band() returns.
  for (std::size_t i = 0; i < bands; ++i) parameters_.push_back(std::make_unique<EQFilterParameters>(version_));
}

void ParametricEqualizer::setGlobalGain(float decibels) {
  // A non-finite value keeps the previous gain. Either way the version moves, so the render thread
  // re-reads every band.
  globalGain_.store(std::isfinite(decibels) ? std::clamp(decibels, -96.0f, 24.0f) : globalGain_.load());
  version_.fetch_add(1, std::memory_order_release);
}

BiquadCoefficients ParametricEqualizer::design(const EQFilterParameters& band, double sampleRate) {
  if (band.bypass()) return BiquadCoefficients::identity();
  // Keeps the design frequency between 10 Hz and just under Nyquist: at 48 kHz the upper bound is
  // 23952 Hz.
  const double f = std::clamp(static_cast<double>(band.frequency()), 10.0, 0.499 * sampleRate);
  switch (band.filterType()) {
    case EQFilterType::parametric:
      return BiquadCoefficients::peaking(sampleRate, f, band.bandwidth(), band.gain());
    case EQFilterType::highPass:
      return BiquadCoefficients::highPass(sampleRate, f);
    case EQFilterType::bandStop:
      return BiquadCoefficients::bandStop(sampleRate, f, band.bandwidth());
    case EQFilterType::lowShelf:
      return BiquadCoefficients::lowShelf(sampleRate, f, band.gain());
    case EQFilterType::highShelf:
      return BiquadCoefficients::highShelf(sampleRate, f, band.gain());
  }
  // Reached only for a value outside the listed filter types.
  return BiquadCoefficients::identity();
}

void ParametricEqualizer::prepare(double sampleRate, std::uint32_t, std::uint32_t) {
  sampleRate_ = sampleRate;
  // This is 10 ms in frames, 480 at 48 kHz. The minimum of 1 keeps the step division in
  // takeParameters() from dividing by zero.
  rampFrames_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sampleRate * 0.01));
  gain_.setRampFrames(rampFrames_);
  reset();
}

void ParametricEqualizer::reset() {
  for (Band& b : bands_) {
    b.s1.fill(0);
    b.s2.fill(0);
    b.rampLeft = 0;
  }
  // version_ starts at 1 and only grows. With seenVersion_ at 0 and primed_ false, the next
  // process() therefore takes every design at once without a ramp.
  primed_ = false;
  seenVersion_ = 0;
}

void ParametricEqualizer::takeParameters() {
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  if (version == seenVersion_) return;
  seenVersion_ = version;
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    Band& b = bands_[i];
    const BiquadCoefficients target = design(*parameters_[i], sampleRate_);
    if (!primed_) {
      b.current = b.target = target;
      b.rampLeft = 0;
    } else if (target != b.target) {
      b.target = target;
      // With rampFrames_ at 480, each step is one 480th of the distance, so 480 steps land on the
      // target.
      b.step = (target - b.current) * (1.0 / rampFrames_);
      b.rampLeft = rampFrames_;
    }
  }
  gainTarget_ = std::pow(10.0f, globalGain_.load() / 20.0f);
  if (!primed_) gain_.jumpTo(gainTarget_);
  primed_ = true;
}

void ParametricEqualizer::runBand(Band& band, float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
  std::uint32_t start = 0;
  if (band.rampLeft > 0) {
    const std::uint32_t n = std::min(frames, band.rampLeft);
    // Every channel starts from band.current, so all channels see the same coefficient sequence.
    for (std::uint32_t c = 0; c < channelCount; ++c) {
      float* x = channels[c];
      double s1 = band.s1[c], s2 = band.s2[c];
      BiquadCoefficients k = band.current;
      for (std::uint32_t i = 0; i < n; ++i) {
        // Stepping before filtering means the first ramped sample already uses current + step, and
        // the final sample of the ramp uses the target.
        k = k + band.step;
        const double in = x[i];
        const double y = k.b0 * in + s1;
        s1 = k.b1 * in - k.a1 * y + s2;
        s2 = k.b2 * in - k.a2 * y;
        x[i] = static_cast<float>(y);
      }
      band.s1[c] = s1;
      band.s2[c] = s2;
    }
    band.rampLeft -= n;
    // Snapping to target at the end drops the rounding left by repeated addition.
    band.current = band.rampLeft == 0 ? band.target : band.current + band.step * n;
    // A band that has ramped to the identity has its state cleared, so it starts from silence when
    // switched back on. It is skipped from then on.
    if (band.rampLeft == 0 && band.current.isIdentity()) {
      band.s1.fill(0);
      band.s2.fill(0);
    }
    start = n;
  }
  // Frames after the ramp use fixed coefficients. An identity band leaves the samples untouched.
  if (start >= frames || band.current.isIdentity()) return;

  const BiquadCoefficients k = band.current;
  std::uint32_t c = 0;
  // Two channels at a time: two independent recurrences in one loop keep the pipeline full.
  for (; c + 1 < channelCount; c += 2) {
    float* l = channels[c];
    float* r = channels[c + 1];
    double l1 = band.s1[c], l2 = band.s2[c], r1 = band.s1[c + 1], r2 = band.s2[c + 1];
    for (std::uint32_t i = start; i < frames; ++i) {
      const double xl = l[i], xr = r[i];
      const double yl = k.b0 * xl + l1;
      const double yr = k.b0 * xr + r1;
      l1 = k.b1 * xl - k.a1 * yl + l2;
      r1 = k.b1 * xr - k.a1 * yr + r2;
      l2 = k.b2 * xl - k.a2 * yl;
      r2 = k.b2 * xr - k.a2 * yr;
      l[i] = static_cast<float>(yl);
      r[i] = static_cast<float>(yr);
    }
    band.s1[c] = flushed(l1);
    band.s2[c] = flushed(l2);
    band.s1[c + 1] = flushed(r1);
    band.s2[c + 1] = flushed(r2);
  }
  // This handles the odd channel left over from the pairs, or a mono signal.
  for (; c < channelCount; ++c) {
    float* x = channels[c];
    double s1 = band.s1[c], s2 = band.s2[c];
    for (std::uint32_t i = start; i < frames; ++i) {
      const double in = x[i];
      const double y = k.b0 * in + s1;
      s1 = k.b1 * in - k.a1 * y + s2;
      s2 = k.b2 * in - k.a2 * y;
      x[i] = static_cast<float>(y);
    }
    band.s1[c] = flushed(s1);
    band.s2[c] = flushed(s2);
  }
}

void ParametricEqualizer::process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
  takeParameters();
  // The state arrays hold kMaxAudioBuffers channels, so any channels beyond that pass through
  // unfiltered.
  channelCount = std::min<std::uint32_t>(channelCount, kMaxAudioBuffers);
  for (Band& band : bands_) runBand(band, channels, channelCount, frames);
  // The global gain comes after all bands and heads for the gainTarget_ set in takeParameters().
  gain_.apply(channels, channelCount, frames, gainTarget_);
}

}  // namespace orvella
