/*
 * Tests the noise chain on noise fed in 512-frame quanta: pass-through below the activity
 * threshold, the 2048-sample delay of the spectral path, strength clamping, switching to and from
 * a fake denoiser, channel growth, null buffers, click statistics and the gate. Helpers build
 * buffer lists over vectors, and outputs are compared sample by sample.
 */
#include "app/audio/NoiseChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <memory>
#include <vector>

#include "app/audio/NoiseTestSignals.h"

namespace orvella {
namespace {

constexpr std::int64_t kQuantum = 512;

// Halves and negates, so its output is recognisable; records how the chain drives it.
class FakeDenoiser : public StreamingDenoiser {
 public:
  void process(float* samples, std::int64_t frames) override {
    ++processCalls;
    for (std::int64_t i = 0; i < frames; ++i) samples[i] *= -0.5f;
  }
  void reset() override { ++resets; }
  void setStrength(float strength) override { strengths.push_back(strength); }

  int processCalls = 0;
  int resets = 0;
  std::vector<float> strengths;
};

// Channel arrays with a buffer list over them.
struct Buffers {
  explicit Buffers(std::vector<std::vector<float>> channels) : data(std::move(channels)) {
    list.numberBuffers = static_cast<std::uint32_t>(data.size());
    for (std::size_t c = 0; c < data.size(); ++c) {
      // The byte size is the sample count times sizeof(float).
      list.buffers[c] = AudioBuffer{1, static_cast<std::uint32_t>(data[c].size() * sizeof(float)), data[c].data()};
    }
  }
  std::vector<std::vector<float>> data;
  AudioBufferList list;
};

// Runs every channel through the chain in quanta of kQuantum; returns the processed channels.
std::vector<std::vector<float>> run(NoiseChain& chain, const std::vector<std::vector<float>>& in) {
  // The copy is processed in place, so `in` stays the reference.
  auto out = in;
  const std::size_t frames = in[0].size();
  for (std::size_t pos = 0; pos < frames; pos += kQuantum) {
    AudioBufferList list;
    list.numberBuffers = static_cast<std::uint32_t>(out.size());
    // kQuantum * 4 is the byte size of a full quantum of floats.
    for (std::size_t c = 0; c < out.size(); ++c) list.buffers[c] = AudioBuffer{1, kQuantum * 4, out[c].data() + pos};
    // The last call may be shorter: 20000 frames give 39 calls of 512 and one of 32.
    chain.process(&list, std::min<std::int64_t>(kQuantum, static_cast<std::int64_t>(frames - pos)), 48000.0f);
  }
  return out;
}

NoiseSettings settingsWith(double strength, bool clicks = false, bool ai = false, bool gate = false) {
  NoiseSettings s;
  s.reductionStrength = strength;
  s.clickSuppressionEnabled = clicks;
  s.aiDenoiseEnabled = ai;
  s.gateEnabled = gate;
  return s;
}

std::vector<std::vector<float>> stereoNoise(std::size_t frames) {
  return {testsignals::noise(frames, 0.3f, 21), testsignals::noise(frames, 0.2f, 22)};
}

void expectDelayedBy2048(const std::vector<float>& out, const std::vector<float>& in, std::size_t fromInput = 512) {
  // The first 2048 output samples must be zero; after that, output t + 2048 matches input t from
  // fromInput on, within 2e-6.
  for (std::size_t t = 0; t < 2048; ++t) ASSERT_EQ(out[t], 0.0f) << t;
  for (std::size_t j = fromInput; j + 2048 < out.size(); ++j) ASSERT_NEAR(out[j + 2048], in[j], 2e-6f) << j;
}

TEST(NoiseChain, StrengthAtTheActivityThresholdWithClicksOffLeavesTheSignalAlone) {
  NoiseChain chain;
  // 0.01 is not above kReductionActivity, so no suppressor runs.
  chain.setSettings(settingsWith(0.01));
  const auto in = stereoNoise(8192);
  EXPECT_EQ(run(chain, in), in);  // no suppressor ran: no latency either
}

TEST(NoiseChain, SpectralPathDelaysEveryChannelBy2048Samples) {
  NoiseChain chain;
  chain.setSettings(settingsWith(0.5));  // the noise floor is not learnt yet: gains stay 1
  const auto in = stereoNoise(20000);
  const auto out = run(chain, in);
  expectDelayedBy2048(out[0], in[0]);
  expectDelayedBy2048(out[1], in[1]);
}

struct StrengthCase {
  const char* name;
  double stored;
  double behavesAs;
  friend void PrintTo(const StrengthCase& c, std::ostream* os) { *os << c.name; }
};

class StoredStrength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(StoredStrength, IsClampedToZeroToOneWithNaNAsZero) {
  // 40000 frames: past the 70 blocks after which reduction acts.
  auto in = stereoNoise(40000);
  testsignals::addSine(in[0], 500, 0.2f);
  NoiseChain chain, reference;
  chain.setSettings(settingsWith(GetParam().stored));
  reference.setSettings(settingsWith(GetParam().behavesAs));
  const auto out = run(chain, in);
  // A clamped stored strength must give output bit-identical to the value it clamps to.
  EXPECT_EQ(out, run(reference, in));
  for (const auto& ch : out) EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) { return std::isfinite(v); }));

  // The denoiser is handed the same clamped strength.
  auto fake = std::make_shared<FakeDenoiser>();
  NoiseChain ai;
  ai.setSettings(settingsWith(GetParam().stored, false, true));
  ai.setAIDenoiser(fake);
  run(ai, stereoNoise(1024));
  ASSERT_FALSE(fake->strengths.empty());
  // For example, a stored 1.7 reaches the denoiser as 1.0f and NaN as 0.0f.
  EXPECT_EQ(fake->strengths.back(), static_cast<float>(GetParam().behavesAs));
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredStrength,
    ::testing::Values(StrengthCase{"NaN", std::numeric_limits<double>::quiet_NaN(), 0.0},
                      StrengthCase{"Negative", -0.5, 0.0}, StrengthCase{"AboveOne", 1.7, 1.0},
                      StrengthCase{"Infinite", std::numeric_limits<double>::infinity(), 1.0},
                      StrengthCase{"InRange", 0.6, 0.6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoiseChain, VoiceIsolationRunsTheSpectralPathUntilADenoiserIsInstalled) {
  NoiseChain chain;
  chain.setSettings(settingsWith(0.6, false, true));
  const auto in = stereoNoise(8192);
  // With voice isolation on but no denoiser, the spectral path runs; its delay shows this.
  auto out = run(chain, in);
  expectDelayedBy2048(out[0], in[0]);

  auto fake = std::make_shared<FakeDenoiser>();
  chain.setAIDenoiser(fake);
  out = run(chain, in);
  // One reset on entering the path; 8192 frames make 16 process and setStrength calls.
  EXPECT_EQ(fake->resets, 1);
  EXPECT_EQ(fake->processCalls, 8192 / kQuantum);
  EXPECT_EQ(fake->strengths, std::vector<float>(8192 / kQuantum, 0.6f));
  for (std::size_t i = 0; i < in[0].size(); ++i) {
    ASSERT_EQ(out[0][i], -0.5f * in[0][i]) << i;
    ASSERT_EQ(out[1][i], out[0][i]) << i;  // every channel carries channel 0's result
  }
}

TEST(NoiseChain, LeavingVoiceIsolationRestartsTheSuppressors) {
  NoiseChain chain;
  auto fake = std::make_shared<FakeDenoiser>();
  chain.setAIDenoiser(fake);
  const auto in = stereoNoise(8192);
  chain.setSettings(settingsWith(0.6));
  // The denoiser is installed but voice isolation is off, so this run uses the suppressors; the
  // next two runs reset the denoiser only once between them.
  run(chain, in);
  chain.setSettings(settingsWith(0.6, false, true));
  run(chain, in);
  run(chain, in);
  EXPECT_EQ(fake->resets, 1);  // only on entering the path

  chain.setSettings(settingsWith(0.6));
  const auto out = run(chain, in);
  // The delay is the same as from a fresh start because the suppressors restarted on return.
  expectDelayedBy2048(out[0], in[0]);
  expectDelayedBy2048(out[1], in[1]);

  chain.setSettings(settingsWith(0.6, false, true));
  run(chain, in);
  // Entering the path again resets the denoiser a second time.
  EXPECT_EQ(fake->resets, 2);
}

TEST(NoiseChain, MoreChannelsThanBeforeRestartEverySuppressor) {
  NoiseChain chain;
  chain.setSettings(settingsWith(0.5));
  const auto in = stereoNoise(8192);
  // A mono run leaves one suppressor in use; the stereo run that follows restarts both, so both
  // channels show a clean delay.
  run(chain, {in[0]});
  const auto out = run(chain, in);
  expectDelayedBy2048(out[0], in[0]);
  expectDelayedBy2048(out[1], in[1]);
}

TEST(NoiseChain, BuffersWithoutDataAreLeftOut) {
  NoiseChain chain;
  chain.setSettings(settingsWith(0.5));
  const auto in = testsignals::noise(8192, 0.3f, 23);
  std::vector<float> out = in;
  for (std::size_t pos = 0; pos < out.size(); pos += kQuantum) {
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = AudioBuffer{1, kQuantum * 4, out.data() + pos};
    list.buffers[1] = AudioBuffer{1, kQuantum * 4, nullptr};
    // The null second buffer is dropped, so the single real channel is processed as channel 0.
    chain.process(&list, kQuantum, 48000.0f);
  }
  expectDelayedBy2048(out, in);

  // No channel at all, or no frames: nothing is touched.
  std::vector<float> untouched(512, 0.25f);
  AudioBufferList empty;
  chain.process(&empty, 512, 48000.0f);
  AudioBufferList one;
  one.numberBuffers = 1;
  one.buffers[0] = AudioBuffer{1, 2048, untouched.data()};
  chain.process(&one, 0, 48000.0f);
  chain.process(&one, -5, 48000.0f);
  // A null list also returns before touching anything.
  chain.process(nullptr, 512, 48000.0f);
  EXPECT_EQ(untouched, std::vector<float>(512, 0.25f));
}

TEST(NoiseChain, ClickStatisticsGrowOnlyOnTheSpectralPathWithClicksOn) {
  NoiseChain chain;
  auto fake = std::make_shared<FakeDenoiser>();
  chain.setAIDenoiser(fake);
  const auto in = stereoNoise(16384);

  chain.setSettings(settingsWith(0.6));
  // Reduction without click suppression adds nothing to the statistics.
  run(chain, in);
  EXPECT_EQ(chain.clickStats(), ClickSuppressorStats{});

  chain.setSettings(settingsWith(0.0, true));
  run(chain, in);
  const auto taken = chain.takeClickStats();
  // Blocks counted while only click suppression ran; taking them leaves the total at zero.
  EXPECT_GT(taken.blocks, 0);
  EXPECT_EQ(chain.clickStats(), ClickSuppressorStats{});

  chain.setSettings(settingsWith(0.6, true, true));  // voice isolation: no suppressor runs
  run(chain, in);
  EXPECT_EQ(chain.clickStats(), ClickSuppressorStats{});
}

TEST(NoiseChain, GateClosesOnQuietInputAndSwitchingItOffOpensIt) {
  NoiseChain chain;
  NoiseSettings gateOnly;
  gateOnly.gateEnabled = true;
  gateOnly.gateThresholdDB = -40;
  chain.setSettings(gateOnly);
  const std::vector<std::vector<float>> quiet{std::vector<float>(48000, 1e-3f)};
  auto out = run(chain, quiet);
  // A constant 1e-3 is -60 dB, below the -40 dB threshold, so after one second the gain sits near
  // the closed 0.03.
  EXPECT_NEAR(out[0].back(), 0.03f * 1e-3f, 0.01f * 1e-3f);

  gateOnly.gateEnabled = false;
  chain.setSettings(gateOnly);
  out = run(chain, quiet);
  // While off, the gate passes input unchanged.
  EXPECT_EQ(out, quiet);
  gateOnly.gateEnabled = true;
  chain.setSettings(gateOnly);
  // The gate was reset on each quantum while it was off, so one sample shows whether it reopened.
  out = run(chain, {std::vector<float>(1, 1e-3f)});
  EXPECT_LT(std::abs(out[0][0] - 1e-3f), 1e-6f);  // starts from gain 1
}

}  // namespace
}  // namespace orvella
