#include "platform/audio/units/ParametricEqualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orvella {
namespace {

constexpr double kRate = 48000;

struct Band {
  EQFilterType type;
  float frequency;
  float bandwidth;
  float gain;
};

void configure(EQFilterParameters& p, const Band& b) {
  p.setFilterType(b.type);
  p.setFrequency(b.frequency);
  p.setBandwidth(b.bandwidth);
  p.setGain(b.gain);
  p.setBypass(false);
}

// Runs a stereo tone through the equaliser in 512-frame calls and returns the gain (dB) of the
// tone's component in the output, measured over a whole number of periods (about two seconds)
// after one second of settling.
double measuredGainDB(ParametricEqualizer& eq, double frequency) {
  const int settle = static_cast<int>(kRate);
  const int measure = static_cast<int>(std::lround(std::ceil(2 * frequency) * kRate / frequency));
  std::vector<float> left(512), right(512);
  std::complex<double> sum = 0;
  const double w = 2 * std::numbers::pi * frequency / kRate;
  for (int n0 = 0; n0 < settle + measure; n0 += 512) {
    for (int i = 0; i < 512; ++i) left[i] = right[i] = static_cast<float>(0.25 * std::sin(w * (n0 + i)));
    float* channels[] = {left.data(), right.data()};
    eq.process(channels, 2, 512);
    for (int i = 0; i < 512; ++i) {
      EXPECT_EQ(left[i], right[i]);
      if (n0 + i >= settle && n0 + i < settle + measure) sum += static_cast<double>(left[i]) * std::polar(1.0, -w * (n0 + i));
    }
  }
  const double amplitude = 2 * std::abs(sum) / measure;
  return 20 * std::log10(amplitude / 0.25);
}

double designGainDB(const BiquadCoefficients& c, double frequency) {
  return 20 * std::log10(std::abs(c.response(kRate, frequency)));
}

TEST(ParametricEqualizer, EachFilterTypeAnswersItsKeyFrequenciesAsDesigned) {
  struct Point {
    double frequency;
    double gainDB;     // what the design promises
    double tolerance;  // dB
  };
  struct Case {
    std::string name;
    Band band;
    std::vector<Point> points;
  } cases[] = {
      {"parametric +6 dB at 1 kHz, 1 octave",
       {EQFilterType::parametric, 1000, 1.0f, 6},
       {{1000, 6.0, 0.01}, {1000 / std::numbers::sqrt2, 3.0, 0.05}, {1000 * std::numbers::sqrt2, 3.0, 0.05},
        {30, 0.0, 0.05}, {20000, 0.0, 0.05}}},
      {"parametric −9 dB at 3.5 kHz, 1 octave",
       {EQFilterType::parametric, 3500, 1.0f, -9},
       {{3500, -9.0, 0.01}, {3500 / std::numbers::sqrt2, -4.5, 0.05}, {100, 0.0, 0.05}}},
      {"high pass 70 Hz",
       {EQFilterType::highPass, 70, 0.5f, 0},
       {{70, -3.0103, 0.01}, {700, 0.0, 0.01}, {7, -40.0, 0.1}, {5000, 0.0, 0.01}}},
      {"band stop 50 Hz, 0.25 octave",
       {EQFilterType::bandStop, 50, 0.25f, 0},
       {{50, -60.0, 0.0}, {50 * std::pow(2.0, 0.125), -3.0103, 0.05}, {50 * std::pow(2.0, -0.125), -3.0103, 0.05},
        {440, 0.0, 0.05}}},
      {"band stop 360 Hz, 0.25 octave",
       {EQFilterType::bandStop, 360, 0.25f, 0},
       {{360, -60.0, 0.0}, {360 * std::pow(2.0, 0.125), -3.0103, 0.05}, {1000, 0.0, 0.05}}},
      {"low shelf +6 dB at 120 Hz",
       {EQFilterType::lowShelf, 120, 0.5f, 6},
       {{120, 3.0, 0.01}, {5, 6.0, 0.02}, {8000, 0.0, 0.01}}},
      {"high shelf −6 dB at 10 kHz",
       {EQFilterType::highShelf, 10000, 0.5f, -6},
       {{10000, -3.0, 0.01}, {23900, -6.0, 0.05}, {200, 0.0, 0.01}}},
  };
  for (const auto& c : cases) {
    ParametricEqualizer eq(1);
    configure(eq.band(0), c.band);
    eq.prepare(kRate, 2, 512);
    const BiquadCoefficients design = ParametricEqualizer::design(eq.band(0), kRate);
    for (const auto& p : c.points) {
      eq.reset();
      const double measured = measuredGainDB(eq, p.frequency);
      if (p.tolerance == 0) {  // a notch: deep, not a number
        EXPECT_LT(measured, p.gainDB) << c.name << " at " << p.frequency;
      } else {
        EXPECT_NEAR(measured, p.gainDB, p.tolerance) << c.name << " at " << p.frequency;
        // The processing is the designed filter, not just close to the promise.
        EXPECT_NEAR(measured, designGainDB(design, p.frequency), 0.002) << c.name << " at " << p.frequency;
      }
    }
  }
}

TEST(ParametricEqualizer, BandsRunInSeriesThenTheGlobalGain) {
  ParametricEqualizer eq(4);
  configure(eq.band(0), {EQFilterType::lowShelf, 120, 1, 4});
  configure(eq.band(1), {EQFilterType::parametric, 250, 1, -3});
  configure(eq.band(2), {EQFilterType::parametric, 3500, 1, 5});
  configure(eq.band(3), {EQFilterType::highShelf, 10000, 1, 2});
  eq.setGlobalGain(6);
  eq.prepare(kRate, 2, 512);
  for (double f : {100.0, 250.0, 1000.0, 3500.0, 12000.0}) {
    double expected = 6;
    for (int b = 0; b < 4; ++b) expected += designGainDB(ParametricEqualizer::design(eq.band(b), kRate), f);
    eq.reset();
    EXPECT_NEAR(measuredGainDB(eq, f), expected, 0.005) << f;
  }
}

TEST(ParametricEqualizer, TheStereoCascadeAgreesWithBandByBandProcessingInAnyCallSizes) {
  // The fast stereo form against the band-by-band form that mono signals take, on random input,
  // with calls shorter and longer than the cascade's pipeline.
  auto makeHum = [] {
    auto eq = std::make_unique<ParametricEqualizer>(7);
    configure(eq->band(0), {EQFilterType::highPass, 70, 0.5f, 0});
    for (int k = 1; k <= 6; ++k) configure(eq->band(k), {EQFilterType::bandStop, 60.0f * k, 0.25f, 0});
    eq->band(3).setBypass(true);  // a bypassed band in the middle drops out of the cascade
    eq->setGlobalGain(4);
    eq->prepare(kRate, 2, 4096);
    return eq;
  };
  auto stereo = makeHum(), left = makeHum(), right = makeHum();
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::uniform_int_distribution<int> size(1, 900);
  double largest = 0;
  for (int done = 0; done < 96000;) {
    const int n = done < 200 ? 1 + done % 5 : size(random);  // the first calls shorter than the pipe
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i) {
      l[i] = sample(random);
      r[i] = sample(random);
    }
    std::vector<float> l1 = l, r1 = r;
    float* both[] = {l.data(), r.data()};
    stereo->process(both, 2, static_cast<std::uint32_t>(n));
    float* one[] = {l1.data()};
    left->process(one, 1, static_cast<std::uint32_t>(n));
    one[0] = r1.data();
    right->process(one, 1, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
      largest = std::max({largest, std::fabs(static_cast<double>(l[i]) - l1[i]), std::fabs(static_cast<double>(r[i]) - r1[i])});
    }
    done += n;
  }
  EXPECT_LT(largest, 1e-5);  // the band-by-band form rounds to float between bands
}

TEST(ParametricEqualizer, BypassedBandsAndZeroGainPassTheSignalUntouched) {
  ParametricEqualizer eq(7);
  configure(eq.band(0), {EQFilterType::highPass, 70, 0.5f, 0});
  for (int k = 1; k <= 6; ++k) configure(eq.band(k), {EQFilterType::bandStop, 50.0f * k, 0.25f, 0});
  for (int k = 0; k < 7; ++k) eq.band(k).setBypass(true);
  eq.prepare(kRate, 2, 512);
  std::vector<float> in(512), left(512), right(512);
  for (int i = 0; i < 512; ++i) in[i] = static_cast<float>(0.25 * std::sin(0.0576 * i) + 0.001 * (i % 7));
  left = right = in;
  float* channels[] = {left.data(), right.data()};
  eq.process(channels, 2, 512);
  EXPECT_EQ(left, in);
  EXPECT_EQ(right, in);
}

// The largest second difference of the output: a click shows up as a spike in it.
double largestSecondDifference(const std::vector<float>& y, std::size_t from, std::size_t to) {
  double largest = 0;
  for (std::size_t n = std::max<std::size_t>(from, 2); n < to; ++n) {
    largest = std::max(largest, std::fabs(static_cast<double>(y[n]) - 2.0 * y[n - 1] + y[n - 2]));
  }
  return largest;
}

TEST(ParametricEqualizer, ChangesWhileRunningGlideWithoutAClick) {
  // A wide band at 3 kHz under a 200 Hz tone: a sudden change of its coefficients would step the
  // output by a good part of the tone's amplitude; the steady tone's second difference is
  // 0.2·w² ≈ 3.4e-4 (four times that at +12 dB).
  struct Change {
    std::string name;
    float initialGain;
    std::function<void(ParametricEqualizer&)> apply;
  } changes[] = {
      {"gain 0 → +12 dB", 0, [](ParametricEqualizer& eq) { eq.band(0).setGain(12); }},
      {"bypass on at +12 dB", 12, [](ParametricEqualizer& eq) { eq.band(0).setBypass(true); }},
      {"type to band stop", 0, [](ParametricEqualizer& eq) { eq.band(0).setFilterType(EQFilterType::bandStop); }},
      {"frequency 3 kHz → 300 Hz at +12 dB", 12, [](ParametricEqualizer& eq) { eq.band(0).setFrequency(300); }},
      {"global gain +12 dB", 0, [](ParametricEqualizer& eq) { eq.setGlobalGain(12); }},
  };
  for (const auto& change : changes) {
    ParametricEqualizer eq(1);
    configure(eq.band(0), {EQFilterType::parametric, 3000, 2, change.initialGain});
    eq.prepare(kRate, 1, 256);
    std::vector<float> out;
    std::vector<float> block(256);
    const double w = 2 * std::numbers::pi * 200 / kRate;
    for (int n0 = 0; n0 < 48000; n0 += 256) {
      if (n0 == 24064) change.apply(eq);
      for (int i = 0; i < 256; ++i) block[i] = static_cast<float>(0.2 * std::sin(w * (n0 + i)));
      float* channels[] = {block.data()};
      eq.process(channels, 1, 256);
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_LT(largestSecondDifference(out, 24064, 24064 + 2000), 0.01) << change.name;
    EXPECT_LT(largestSecondDifference(out, 1000, 24064), 0.01) << change.name;
  }
}

}  // namespace
}  // namespace orvella
