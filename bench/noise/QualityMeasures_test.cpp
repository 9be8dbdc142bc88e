/*
 * Checks the quality measures on a synthetic voiced signal. Each parameterised case gives an
 * estimate (identical, scaled, phase-turned, noisy) and bounds for both distances. Separate tests
 * check that pause power counts the silent frames and scales by gain², and that delayOf recovers
 * known lags.
 */
#include "bench/noise/QualityMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace orvella::bench {
namespace {

constexpr std::size_t kRate = 48000;

// Two seconds of a voice-like signal: harmonics of 150 Hz, each started at `phase`, in 0.25 s
// syllables separated by 0.25 s of silence.
std::vector<float> syllables(double phase = 0) {
  // 2 s at 48 kHz is 96000 samples.
  std::vector<float> x(2 * kRate, 0.0f);
  for (std::size_t t = 0; t < x.size(); ++t) {
    const double s = static_cast<double>(t) / kRate;
    // The second quarter-second of every half second stays silent.
    if (std::fmod(s, 0.5) >= 0.25) continue;
    // The sin² envelope rises from 0 to 1 and back within each syllable, so the syllable edges are
    // faint.
    const double envelope = std::pow(std::sin(std::numbers::pi * std::fmod(s, 0.5) / 0.25), 2.0);
    double v = 0;
    // Harmonic h has amplitude 1/h, up to 12 × 150 = 1800 Hz.
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * std::numbers::pi * 150 * h * s + phase) / h;
    x[t] = static_cast<float>(0.1 * envelope * v);
  }
  return x;
}

std::vector<float> whiteNoise(std::size_t n, float rms, unsigned seed) {
  std::mt19937 rng(seed);
  // The fixed seed makes the noise, and so every bound, repeat from run to run.
  std::normal_distribution<float> gauss(0.0f, rms);
  std::vector<float> x(n);
  for (auto& v : x) v = gauss(rng);
  return x;
}

struct MeasureCase {
  const char* name;
  std::vector<float> (*estimate)(const std::vector<float>& clean);
  double lsdAtMost, lsdAtLeast;
  double siSdrAtMost, siSdrAtLeast;
  // Lets gtest print a case by its name.
  friend void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }
};

class Measures : public ::testing::TestWithParam<MeasureCase> {};

// The log-spectral distance ignores level and phase; SI-SDR ignores level only; noise raises both
// distances.
TEST_P(Measures, ScoreTheEstimateAsExpected) {
  const auto& c = GetParam();
  const auto clean = syllables();
  const auto y = c.estimate(clean);
  const auto match = spectralMatch(y.data(), clean.data(), clean.size());
  // 96000 samples give 186 frames of 1024 at hop 512, and roughly the syllable half of them count
  // as speech.
  EXPECT_GT(match.speechFrames, 50u);
  EXPECT_LE(match.logSpectralDistance, c.lsdAtMost);
  EXPECT_GE(match.logSpectralDistance, c.lsdAtLeast);
  const double score = siSdr(y.data(), clean.data(), clean.size());
  EXPECT_LE(score, c.siSdrAtMost);
  EXPECT_GE(score, c.siSdrAtLeast);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Measures,
    ::testing::Values(
        MeasureCase{"Identical", [](const std::vector<float>& s) { return s; }, 1e-6, 0, 1e9, 80},
        MeasureCase{"Quieter", [](const std::vector<float>& s) {
                      // SI-SDR ignores the 0.3 scale, and spectralMatch's gain undoes it, so both
                      // scores stay as for an identical estimate.
                      auto y = s;
                      for (auto& v : y) v *= 0.3f;
                      return y;
                    }, 1e-3, 0, 1e9, 80},
        // Every harmonic turned by a quarter period: same magnitudes, a different waveform.
        MeasureCase{"PhaseTurned", [](const std::vector<float>&) { return syllables(std::numbers::pi / 2); }, 1.0, 0,
                    1, -1e9},
        MeasureCase{"NoiseAt10dB", [](const std::vector<float>& s) {
                      // The noise RMS is sqrt(mean signal power / 10), so the SNR is 10 dB and
                      // SI-SDR should land near 10.
                      double p = 0;
                      for (float v : s) p += static_cast<double>(v) * v;
                      const auto n = whiteNoise(s.size(), static_cast<float>(std::sqrt(p / s.size() / 10)), 3);
                      auto y = s;
                      for (std::size_t t = 0; t < y.size(); ++t) y[t] += n[t];
                      return y;
                    }, 1e9, 5, 10.5, 9.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PausePower, IsThePowerOfTheSignalWhereTheReferenceIsSilent) {
  const auto clean = syllables();
  const auto noise = whiteNoise(clean.size(), 0.01f, 5);
  auto noisy = clean;
  for (std::size_t t = 0; t < noisy.size(); ++t) noisy[t] += noise[t];
  const auto p = pausePower(noisy.data(), 2.0, clean.data(), clean.size());
  // About half of the 10 ms frames lie in the silences (the syllables' faint edges do not count).
  EXPECT_GT(p.frames, 80u);
  EXPECT_LT(p.frames, 110u);
  // Noise power 0.01² = 1e-4 times gain² = 4 gives 4e-4, within 0.3 dB.
  EXPECT_NEAR(10 * std::log10(p.power), 10 * std::log10(4 * 0.01 * 0.01), 0.3);
}

TEST(DelayOf, FindsTheLagOfADelayedCopy) {
  const auto x = whiteNoise(20000, 0.1f, 9);
  // Lags 0 and 1 test the start of the search, and 4700 tests near the 4800 limit. The 0.5 scale
  // does not move the peak.
  for (std::size_t lag : {0u, 1u, 2048u, 4700u}) {
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t t = lag; t < y.size(); ++t) y[t] = 0.5f * x[t - lag];
    EXPECT_EQ(delayOf(x, y, 4800), lag);
  }
}

}  // namespace
}  // namespace orvella::bench
