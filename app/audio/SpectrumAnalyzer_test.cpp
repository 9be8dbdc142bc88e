#include "app/audio/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace orvella {
namespace {

using Range = SpectrumAnalyzer::BinRange;

// A full-scale cosine centred on bin k of the 1024-point transform at 48 kHz.
std::vector<float> binTone(int k, float amplitude = 1.0f) {
  std::vector<float> x(1024);
  for (std::size_t t = 0; t < x.size(); ++t) {
    x[t] = amplitude * static_cast<float>(std::cos(2 * std::numbers::pi * k * static_cast<double>(t) / 1024.0));
  }
  return x;
}

TEST(SpectrumAnalyzer, BandTableAt48kHz) {
  const std::array<Range, 20> expected{{{1, 1},   {1, 1},    {1, 2},     {2, 3},     {3, 4},
                                        {4, 5},   {5, 7},    {7, 10},    {10, 13},   {13, 18},
                                        {18, 24}, {24, 32},  {32, 43},   {43, 57},   {57, 76},
                                        {76, 102}, {102, 136}, {136, 180}, {180, 240}, {240, 320}}};
  SpectrumAnalyzer analyzer;
  std::vector<float> silence(1024, 0.0f);
  ASSERT_TRUE(analyzer.process(silence.data(), 1024, 48000));
  EXPECT_EQ(analyzer.bandBinRanges(), expected);
}

TEST(SpectrumAnalyzer, RateChangeRecomputesTheBandsBeforeAnalysing) {
  SpectrumAnalyzer analyzer;
  std::vector<float> silence(1024, 0.0f);
  analyzer.process(silence.data(), 1024, 48000);
  analyzer.process(silence.data(), 1024, 44100);
  // 11280 to 15000 Hz at 43.07 Hz per bin.
  EXPECT_EQ(analyzer.bandBinRanges()[19], (Range{261, 348}));
  EXPECT_EQ(analyzer.bandBinRanges()[0], (Range{1, 1}));

  // At 8 kHz the top edge is 4 kHz, which is bin 512: held at 511. The lowest band, 50 to
  // 62.2 Hz at 7.8125 Hz per bin, is bins 6...7.
  analyzer.process(silence.data(), 1024, 8000);
  EXPECT_EQ(analyzer.bandBinRanges()[19].hi, 511);
  EXPECT_EQ(analyzer.bandBinRanges()[0], (Range{6, 7}));
}

TEST(SpectrumAnalyzer, FullScaleToneReadsAtItsCalibratedLevel) {
  // A unit cosine on bin k, through the normalised Hann window (0.8165 x (1 - cos)), has packed
  // power (0.8165 x 1024)^2 on bin k and a quarter of it on bins k - 1 and k + 1.
  const double peak = 10 * std::log10(std::pow(0.8165 * 1024, 2)) - 54.2;  // +4.25 dB
  struct Case {
    int bin;
    std::size_t band;
    double level;
  };
  for (const Case& c : {Case{1, 0, peak}, Case{1, 1, peak}, Case{1, 2, peak + 10 * std::log10(1.25 / 2)},
                        Case{2, 2, peak + 10 * std::log10(1.25 / 2)}, Case{20, 10, peak + 10 * std::log10(1.5 / 7)}}) {
    SpectrumAnalyzer analyzer;
    const auto tone = binTone(c.bin);
    const auto levels = analyzer.process(tone.data(), 1024, 48000);
    ASSERT_TRUE(levels);
    EXPECT_NEAR((*levels)[c.band], c.level, 0.01) << "bin " << c.bin << " band " << c.band;
  }
  // 40 dB lower in amplitude reads 40 dB lower.
  SpectrumAnalyzer analyzer;
  const auto quiet = binTone(1, 0.01f);
  EXPECT_NEAR((*analyzer.process(quiet.data(), 1024, 48000))[0], peak - 40, 0.01);
}

TEST(SpectrumAnalyzer, RisesAtOnceAndFallsThreeDecibelsPerCallToTheFloor) {
  SpectrumAnalyzer analyzer;
  std::vector<float> silence(1024, 0.0f);
  auto levels = analyzer.process(silence.data(), 1024, 48000);
  for (float v : *levels) EXPECT_EQ(v, -66.0f);

  const auto tone = binTone(1);
  levels = analyzer.process(tone.data(), 1024, 48000);
  const float top = (*levels)[0];
  EXPECT_GT(top, 4.0f);
  for (int call = 1; call <= 25; ++call) {
    levels = analyzer.process(silence.data(), 1024, 48000);
    EXPECT_FLOAT_EQ((*levels)[0], std::max(-66.0f, top - 3.0f * call)) << call;
  }
  EXPECT_EQ((*levels)[0], -66.0f);
}

TEST(SpectrumAnalyzer, TooFewFramesOrNoRateChangeNothing) {
  SpectrumAnalyzer analyzer;
  const auto tone = binTone(20);
  EXPECT_FALSE(analyzer.process(tone.data(), 512, 48000));
  EXPECT_FALSE(analyzer.process(tone.data(), 1024, 0));
  EXPECT_FALSE(analyzer.process(tone.data(), 1024, -48000));
  EXPECT_FALSE(analyzer.process(tone.data(), 1024, std::nan("")));
  EXPECT_EQ(analyzer.bandBinRanges()[0], (Range{}));  // no band table computed yet
  std::vector<float> silence(1024, 0.0f);
  const auto levels = analyzer.process(silence.data(), 1024, 48000);
  for (float v : *levels) EXPECT_EQ(v, -66.0f);  // nothing rose
}

}  // namespace
}  // namespace orvella
