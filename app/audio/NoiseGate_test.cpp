#include "app/audio/NoiseGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/audio/NoiseTestSignals.h"

namespace orvella {
namespace {

constexpr float kProbe = 1e-4f;  // -80 dBFS: below every threshold used here, shows the gain

// Runs one channel through the gate in calls of 512; returns the gain applied to each sample.
std::vector<float> gains(NoiseGate& gate, const std::vector<float>& x, float thresholdDB) {
  std::vector<float> y = x;
  for (std::size_t pos = 0; pos < y.size(); pos += 512) {
    float* ch[] = {y.data() + pos};
    gate.process(ch, 1, static_cast<std::int64_t>(std::min<std::size_t>(512, y.size() - pos)), thresholdDB);
  }
  for (std::size_t i = 0; i < y.size(); ++i) y[i] /= x[i];
  return y;
}

TEST(NoiseGate, BurstHoldsTheGateOpenThenItClosesWith120MsTimeConstant) {
  // -50 dB: a 0.5 burst, then a quiet probe. The envelope decays from 0.5 to 10^-2.5 in
  // 2400 x ln(0.5 / 10^-2.5) = 12151 samples; the hold then keeps the gate open 7200 more.
  const std::size_t burst = 4800;
  std::vector<float> x(burst + 48000, kProbe);
  std::fill(x.begin(), x.begin() + burst, 0.5f);
  NoiseGate gate;
  const auto g = gains(gate, x, -50.0f);

  const std::size_t closesAt = burst - 1 + 12151 + 7200;
  for (std::size_t i = 0; i < closesAt - 5; ++i) ASSERT_EQ(g[i], 1.0f) << i;
  EXPECT_LT(g[closesAt + 10], 1.0f);
  // 120 ms after closing: 0.03 + 0.97 / e.
  EXPECT_NEAR(g[closesAt + 5760], 0.03f + 0.97f / std::exp(1.0f), 0.01f);
  EXPECT_NEAR(g.back(), 0.03f, 0.01f);
}

// One sample at a time: the hold keeps the gate fully open until exactly 150 ms (7200 samples) after
// the sample where the envelope last exceeded the threshold; there the gain starts to fall.
TEST(NoiseGate, HoldsTheGateOpenFor150MsAfterTheEnvelopeLastExceededTheThreshold) {
  NoiseGate gate;
  const float threshold = std::pow(10.0f, -50.0f / 20.0f);
  std::int64_t lastAbove = -1, firstBelowOne = -1;
  for (std::int64_t i = 0; i < 48000 && firstBelowOne < 0; ++i) {
    float sample = i < 2400 ? 0.5f : kProbe;
    float* ch[] = {&sample};
    gate.process(ch, 1, 1, -50.0f);
    if (gate.envelope() > threshold) lastAbove = i;
    if (gate.gain() < 1.0f) firstBelowOne = i;
  }
  ASSERT_GT(lastAbove, 2400);
  EXPECT_EQ(firstBelowOne, lastAbove + 7200);
  EXPECT_EQ(gate.holdRemaining(), 0);
}

// prepare() times the gate for its rate and starts it afresh (open, no hold), whatever it did at
// the rate before: quiet input closes it with the 120 ms time constant at the new rate.
TEST(NoiseGate, PreparingForARateStartsAfreshWithTheTimeConstantsAtThatRate) {
  for (const double rate : {16000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    NoiseGate gate;
    std::vector<float> before(24000, kProbe);
    gains(gate, before, -50.0f);  // closed at 48 kHz
    ASSERT_LT(gate.gain(), 0.1f);
    gate.prepare(rate);
    EXPECT_EQ(gate.sampleRate(), rate);
    std::vector<float> x(static_cast<std::size_t>(0.5 * rate), kProbe);
    const auto g = gains(gate, x, -50.0f);
    const auto at120ms = static_cast<std::size_t>(0.12 * rate);
    EXPECT_NEAR(g[0], 1.0f, 0.01f) << "open at the start";
    EXPECT_NEAR(g[at120ms], 0.03f + 0.97f / std::exp(1.0f), 0.01f);
  }
}

// The threshold of each call holds for that call: raised above the signal the gate closes, lowered
// again it opens.
TEST(NoiseGate, AThresholdChangedBetweenCallsTakesEffectAtTheNextCall) {
  std::vector<float> x(48000, 0.0f);
  testsignals::addSine(x, 1000, std::pow(10.0f, -40.0f / 20.0f));
  NoiseGate gate;
  struct Step {
    float thresholdDB;
    float gain;
  };
  for (const Step step : {Step{-50, 1.0f}, Step{-30, 0.03f}, Step{-50, 1.0f}}) {
    std::vector<float> y = x;
    float* ch[] = {y.data()};
    gate.process(ch, 1, static_cast<std::int64_t>(y.size()), step.thresholdDB);
    EXPECT_NEAR(gate.gain(), step.gain, 0.005f) << "threshold " << step.thresholdDB;
  }
}

TEST(NoiseGate, NewBurstReopensWithinAFewMilliseconds) {
  std::vector<float> x(48000, kProbe);
  NoiseGate gate;
  auto g = gains(gate, x, -50.0f);
  ASSERT_NEAR(g.back(), 0.03f, 0.01f);
  std::vector<float> burst(480, 0.5f);  // 10 ms
  g = gains(gate, burst, -50.0f);
  EXPECT_GT(g[96], 0.6f);   // 2 ms: 1 - 0.97 / e
  EXPECT_GT(g[240], 0.9f);  // 5 ms
}

TEST(NoiseGate, QuietInputFromTheStartClosesWith120MsTimeConstant) {
  std::vector<float> x(24000, kProbe);
  NoiseGate gate;
  const auto g = gains(gate, x, -50.0f);
  EXPECT_NEAR(g[5760], 0.03f + 0.97f / std::exp(1.0f), 0.01f);
  EXPECT_NEAR(g[2 * 5760], 0.03f + 0.97f / std::exp(2.0f), 0.01f);
}

struct ThresholdCase {
  float thresholdDB;
  float levelAboveDB;  // sine level relative to the threshold
  bool open;
};

class GateThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(GateThreshold, SineAboveThresholdKeepsItOpenBelowClosesIt) {
  const auto c = GetParam();
  std::vector<float> x(48000, 0.0f);
  testsignals::addSine(x, 1000, std::pow(10.0f, (c.thresholdDB + c.levelAboveDB) / 20.0f));
  std::vector<float> y = x;
  NoiseGate gate;
  float* ch[] = {y.data()};
  gate.process(ch, 1, static_cast<std::int64_t>(y.size()), c.thresholdDB);
  if (c.open) {
    EXPECT_NEAR(gate.gain(), 1.0f, 1e-5f);
  } else {
    EXPECT_NEAR(gate.gain(), 0.03f, 0.005f);
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, GateThreshold,
                         ::testing::Values(ThresholdCase{-20, 2, true}, ThresholdCase{-20, -2, false},
                                           ThresholdCase{-50, 2, true}, ThresholdCase{-50, -2, false},
                                           ThresholdCase{-70, 2, true}, ThresholdCase{-70, -2, false}));

TEST(NoiseGate, KeysOnTheLoudestChannelAndGainsAllChannelsAlike) {
  std::vector<float> quiet(20000, kProbe), loud(20000, 0.2f);
  NoiseGate gate;
  float* ch[] = {quiet.data(), loud.data()};
  gate.process(ch, 2, 20000, -40.0f);
  // The quiet channel alone would have closed; the loud one keeps both open.
  for (float v : quiet) ASSERT_EQ(v, kProbe);
}

TEST(NoiseGate, ResetOpensTheGate) {
  std::vector<float> x(24000, kProbe);
  NoiseGate gate;
  gains(gate, x, -50.0f);
  ASSERT_LT(gate.gain(), 0.1f);
  gate.reset();
  EXPECT_EQ(gate.gain(), 1.0f);
  EXPECT_EQ(gate.envelope(), 0.0f);
  EXPECT_EQ(gate.holdRemaining(), 0);

  // Reset while a burst holds the gate open ends the hold too.
  std::vector<float> burst(480, 0.5f);
  gains(gate, burst, -50.0f);
  ASSERT_GT(gate.holdRemaining(), 0);
  gate.reset();
  EXPECT_EQ(gate.holdRemaining(), 0);
}

}  // namespace
}  // namespace orvella
