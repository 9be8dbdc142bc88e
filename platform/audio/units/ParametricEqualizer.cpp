/*
 * Runs a chain of biquad bands in place, each designed from its EQFilterParameters, and then
 * applies a ramped overall gain. process() first lets takeParameters() redesign every band when
 * the shared version has moved; a changed band glides its coefficients to the new design over 10
 * ms, one increment per frame, in runBand(). When no band is gliding and there are exactly two
 * channels, runStereoCascade() packs the active bands into Sections and runs both channels
 * together through a skewed cascade; otherwise runBand() filters band after band, channel by
 * channel. Both paths keep the same per-band, per-channel state, so switching between them does
 * not reset the filters.
 */
#include "platform/audio/units/ParametricEqualizer.h"

#include <algorithm>
#include <cmath>

namespace orvella {
namespace {

// Element-wise arithmetic on coefficient sets, used to move a band's coefficients linearly from
// current to target.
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

// All bands share version_, so any setter makes the next process() redesign every band; cascade_
// has one Section per band, the most runStereoCascade() can fill.
ParametricEqualizer::ParametricEqualizer(std::size_t bands) : bands_(bands), cascade_(bands) {
  for (std::size_t i = 0; i < bands; ++i) parameters_.push_back(std::make_unique<EQFilterParameters>(version_));
}

void ParametricEqualizer::setGlobalGain(float decibels) {
  // A non-finite value keeps the previous gain; the version is bumped either way.
  globalGain_.store(std::isfinite(decibels) ? std::clamp(decibels, -96.0f, 24.0f) : globalGain_.load());
  version_.fetch_add(1, std::memory_order_release);
}

BiquadCoefficients ParametricEqualizer::design(const EQFilterParameters& band, double sampleRate) {
  if (band.bypass()) return BiquadCoefficients::identity();
  // Frequencies are kept below Nyquist here, where the sample rate is known: at 48 kHz a 30 kHz
  // band is designed at 23952 Hz.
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
  // Reached only for a type value outside the enumerators.
  return BiquadCoefficients::identity();
}

void ParametricEqualizer::prepare(double sampleRate, std::uint32_t, std::uint32_t) {
  sampleRate_ = sampleRate;
  // Coefficient and gain ramps last 10 ms, 480 frames at 48 kHz, and at least one frame.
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
  // With primed_ false the next redesign takes effect at once, without a ramp, and clearing
  // seenVersion_ makes that redesign happen once any setter has bumped the version.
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
      // After rampFrames_ additions of step the coefficients reach the target; a target changed
      // mid-ramp glides on from the current coefficients, not from the old target.
      b.step = (target - b.current) * (1.0 / rampFrames_);
      b.rampLeft = rampFrames_;
    }
  }
  // E.g. −6 dB gives a factor of 0.501, which GainRamp then glides to from wherever the gain is.
  gainTarget_ = std::pow(10.0f, globalGain_.load() / 20.0f);
  // The first design after reset() also jumps straight to the gain, so output does not begin with
  // a fade.
  if (!primed_) gain_.jumpTo(gainTarget_);
  primed_ = true;
}

void ParametricEqualizer::runBand(Band& band, float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
  std::uint32_t start = 0;
  // Ramp part: each frame first adds one step, so ramp frame n uses current + (n + 1)·step, and
  // every channel replays the same sequence from band.current.
  if (band.rampLeft > 0) {
    const std::uint32_t n = std::min(frames, band.rampLeft);
    for (std::uint32_t c = 0; c < channelCount; ++c) {
      float* x = channels[c];
      double s1 = band.s1[c], s2 = band.s2[c];
      BiquadCoefficients k = band.current;
      for (std::uint32_t i = 0; i < n; ++i) {
        k = k + band.step;
        const double in = x[i];
        // Transposed direct form II: s1 and s2 hold the two delayed partial sums, in double
        // precision.
        const double y = k.b0 * in + s1;
        s1 = k.b1 * in - k.a1 * y + s2;
        s2 = k.b2 * in - k.a2 * y;
        x[i] = static_cast<float>(y);
      }
      band.s1[c] = s1;
      band.s2[c] = s2;
    }
    band.rampLeft -= n;
    // Setting current to target at the end discards the rounding error from summing the steps.
    band.current = band.rampLeft == 0 ? band.target : band.current + band.step * n;
    // A band that ends its glide at the identity drops its state, so a later design starts from
    // zero state, and the steady part below skips it.
    if (band.rampLeft == 0 && band.current.isIdentity()) {
      band.s1.fill(0);
      band.s2.fill(0);
    }
    start = n;
  }
  // A steady identity band leaves the samples untouched.
  if (start >= frames || band.current.isIdentity()) return;

  const BiquadCoefficients k = band.current;
  for (std::uint32_t c = 0; c < channelCount; ++c) {
    float* x = channels[c];
    double s1 = band.s1[c], s2 = band.s2[c];
    for (std::uint32_t i = start; i < frames; ++i) {
      const double in = x[i];
      const double y = k.b0 * in + s1;
      s1 = k.b1 * in - k.a1 * y + s2;
      s2 = k.b2 * in - k.a2 * y;
      x[i] = static_cast<float>(y);
    }
    // Denormals are flushed once per block, at the end, not per frame.
    band.s1[c] = flushed(s1);
    band.s2[c] = flushed(s2);
  }
}

// One frame through one section of the stereo cascade (transposed direct form II).
[[gnu::always_inline]] inline ParametricEqualizer::Pair ParametricEqualizer::stepSection(const Section& s, Pair& s1,
                                                                                          Pair& s2, Pair x) {
  // Both channels at once: each coefficient holds the same value in both lanes, and the states
  // hold one lane per channel.
  const Pair y = s.b0 * x + s1;
  s1 = s.b1 * x - s.a1 * y + s2;
  s2 = s.b2 * x - s.a2 * y;
  return y;
}

template <std::size_t N>
void ParametricEqualizer::runCascade(Section* sections, float* left, float* right, std::uint32_t frames) {
  // Skewed: in step i, band k works on frame i − k, so the N bands of one step do not wait for
  // each other and only each band's own recurrence runs from step to step. in[k] holds band k's
  // next input (band k − 1's output of the step before). The first N − 1 steps fill the pipe,
  // the last N − 1 drain it, so the call adds no latency.
  Pair s1[N], s2[N], in[N];
  for (std::size_t k = 0; k < N; ++k) {
    s1[k] = sections[k].s1;
    s2[k] = sections[k].s2;
  }
  // One step over bands hi … lo (descending, so that in[k + 1] is read before it is replaced).
  const auto step = [&](std::int64_t i, std::size_t lo, std::size_t hi) {
    if (i < static_cast<std::int64_t>(frames)) in[0] = Pair{left[i], right[i]};
    for (std::size_t k = hi + 1; k-- > lo;) {
      const Pair y = stepSection(sections[k], s1[k], s2[k], in[k]);
      if (k + 1 < N) {
        in[k + 1] = y;
      } else {
        // Band N − 1 finishes frame i − (N − 1), which band 0 read N − 1 steps earlier, so the
        // in-place write overwrites no unread input.
        left[i - static_cast<std::int64_t>(N - 1)] = static_cast<float>(y[0]);
        right[i - static_cast<std::int64_t>(N - 1)] = static_cast<float>(y[1]);
      }
    }
  };
  const auto n = static_cast<std::int64_t>(frames), last = static_cast<std::int64_t>(N - 1);
  std::int64_t i = 0;
  // E.g. N = 3 and 2 frames: steps 0 and 1 fill, no full step runs, steps 2 and 3 run bands 2–1
  // and then band 2, and band 2 writes frames 0 and 1.
  for (; i < std::min(last, n); ++i) step(i, 0, static_cast<std::size_t>(i));  // filling
  if (i < n) {
    runFullCascade<N>(sections, s1, s2, in, left, right, i, n);
    i = n;
  }
  // After draining the pipe is empty, so only s1 and s2 carry over to the next call, and in[] is
  // rebuilt each time.
  for (; i < n + last; ++i) {  // draining
    step(i, static_cast<std::size_t>(i - n + 1), static_cast<std::size_t>(std::min(last, i)));
  }
  for (std::size_t k = 0; k < N; ++k) {
    sections[k].s1 = s1[k];
    sections[k].s2 = s2[k];
  }
}

template <std::size_t N>
void ParametricEqualizer::runFullCascade(const Section* sections, Pair* s1io, Pair* s2io, Pair* inio, float* left,
                                         float* right, std::int64_t begin, std::int64_t end) {
  // Steps begin … end − 1 with every band busy. The state lives in locals indexed only by
  // constants once the band loop is unrolled, so that it stays in registers.
  Pair s1[N], s2[N], in[N];
  for (std::size_t k = 0; k < N; ++k) {
    s1[k] = s1io[k];
    s2[k] = s2io[k];
    in[k] = inio[k];
  }
  constexpr auto last = static_cast<std::int64_t>(N - 1);
  // Every step here loads a new frame into in[0], since i < end ≤ frames.
  for (std::int64_t i = begin; i < end; ++i) {
    in[0] = Pair{left[i], right[i]};
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
      const std::size_t k = N - 1 - j;  // descending: in[k + 1] is read before it is replaced
      const Pair y = stepSection(sections[k], s1[k], s2[k], in[k]);
      if (k + 1 < N) {
        in[k + 1] = y;
      } else {
        left[i - last] = static_cast<float>(y[0]);
        right[i - last] = static_cast<float>(y[1]);
      }
    }
  }
  for (std::size_t k = 0; k < N; ++k) {
    s1io[k] = s1[k];
    s2io[k] = s2[k];
    inio[k] = in[k];
  }
}

// Only non-identity bands become Sections, in band order, with each coefficient copied to both
// lanes and the state taken from channels 0 and 1; identity bands are skipped, as in runBand().
void ParametricEqualizer::runStereoCascade(float* left, float* right, std::uint32_t frames) {
  std::size_t count = 0;
  for (const Band& band : bands_) {
    if (band.current.isIdentity()) continue;
    const BiquadCoefficients& k = band.current;
    Section& s = cascade_[count++];
    s.b0 = Pair{k.b0, k.b0};
    s.b1 = Pair{k.b1, k.b1};
    s.b2 = Pair{k.b2, k.b2};
    s.a1 = Pair{k.a1, k.a1};
    s.a2 = Pair{k.a2, k.a2};
    s.s1 = Pair{band.s1[0], band.s1[1]};
    s.s2 = Pair{band.s2[0], band.s2[1]};
  }
  // Up to eight sections in one pass; a longer cascade runs as passes of eight in series.
  for (std::size_t first = 0; first < count; first += 8) {
    Section* part = cascade_.data() + first;
    switch (std::min<std::size_t>(count - first, 8)) {
      case 1: runCascade<1>(part, left, right, frames); break;
      case 2: runCascade<2>(part, left, right, frames); break;
      case 3: runCascade<3>(part, left, right, frames); break;
      case 4: runCascade<4>(part, left, right, frames); break;
      case 5: runCascade<5>(part, left, right, frames); break;
      case 6: runCascade<6>(part, left, right, frames); break;
      case 7: runCascade<7>(part, left, right, frames); break;
      default: runCascade<8>(part, left, right, frames); break;
    }
  }
  // Walks the bands in the same order to return each Section's state to its band, flushing
  // denormals.
  count = 0;
  for (Band& band : bands_) {
    if (band.current.isIdentity()) continue;
    const Section& s = cascade_[count++];
    band.s1[0] = flushed(s.s1[0]);
    band.s1[1] = flushed(s.s1[1]);
    band.s2[0] = flushed(s.s2[0]);
    band.s2[1] = flushed(s.s2[1]);
  }
}

void ParametricEqualizer::process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
  takeParameters();
  // Band state covers at most kMaxAudioBuffers channels; any further channels are neither filtered
  // nor scaled.
  channelCount = std::min<std::uint32_t>(channelCount, kMaxAudioBuffers);
  // One gliding band sends every band through runBand() for this block, because the cascade uses
  // fixed coefficients.
  const bool ramping = std::any_of(bands_.begin(), bands_.end(), [](const Band& b) { return b.rampLeft > 0; });
  if (channelCount == 2 && !ramping) {
    runStereoCascade(channels[0], channels[1], frames);
  } else {
    for (Band& band : bands_) runBand(band, channels, channelCount, frames);
  }
  // The overall gain comes last, after all bands, on the clamped channel count.
  gain_.apply(channels, channelCount, frames, gainTarget_);
}

}  // namespace orvella
