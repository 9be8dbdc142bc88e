/*
 * Tests the adapter that feeds the speech-enhancement bridge one hop at a time. A pass-through
 * instance at strength 0 exposes the exact one-hop delay line, for any mix of quantum sizes and
 * across reset, and the FIFO counters show where the samples wait. Stronger instances are compared
 * either with the bridge called directly or with an instance created at the matching limit.
 * Further tests check that processing allocates nothing, that the noise chain runs the denoiser on
 * the first channel and copies the result to the second, and that the embedded model lowers room
 * tone while keeping speech level.
 */
#include "app/audio/DeepFilterDenoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "app/audio/AIDenoiserLoader.h"
#include "app/audio/NoiseChain.h"
#include "app/audio/denoise-bridge/EmbeddedModelArchive.h"
#include "platform/speech/TestModel.h"
#include "platform/testing/AllocationCounter.h"

namespace orvella {
namespace {

// The hop the embedded model reports, asserted through frameLength() in the first test.
constexpr std::size_t kHop = 480;

std::vector<float> noise(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  // A fixed seed gives every run and every instance the same signal, so exact comparisons hold.
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Runs `in` through `d` in quanta of the given sizes, cycling through them.
std::vector<float> runQuanta(DeepFilterDenoiser& d, const std::vector<float>& in, const std::vector<std::size_t>& sizes) {
  std::vector<float> out = in;
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < out.size(); ++k) {
    // The last quantum is cut short to what remains of the signal.
    const std::size_t n = std::min(sizes[k % sizes.size()], out.size() - pos);
    d.process(out.data() + pos, std::int64_t(n));
    pos += n;
  }
  return out;
}

class DeepFilterDenoiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without an embedded archive no handle can be created, so each test stops here.
    ASSERT_FALSE(denoise::embeddedModelArchive().empty()) << "the build embedded no model archive (ORVELLA_DF_ARCHIVE)";
  }
  // Strength 0 makes the runtime copy each hop, so only the denoiser's own delay line shows.
  static std::unique_ptr<DeepFilterDenoiser> passThrough() {
    OvDfState* h = ov_df_create(0.0f);
    // Null when the bridge cannot create a handle; the callers assert on it.
    return h ? std::make_unique<DeepFilterDenoiser>(h, 0.0f) : nullptr;
  }
};

TEST_F(DeepFilterDenoiserTest, OutputTrailsTheInputByOneHopForAnyQuantumSizes) {
  const std::vector<float> in = noise(40 * kHop);
  // Sizes below, equal to and above one hop, plus uneven mixes, exercise both the partial-hop path
  // and the several-hops-per-call path of process().
  const std::vector<std::vector<std::size_t>> patterns = {{512}, {128}, {480}, {1}, {1000, 7, 333}, {4096}, {5000, 1}};
  for (const auto& sizes : patterns) {
    auto d = passThrough();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frameLength(), kHop);
    const std::vector<float> out = runQuanta(*d, in, sizes);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // The first hop is the primed zeros; after that the output is the input exactly, one hop
      // later.
      ASSERT_EQ(out[i], i < kHop ? 0.0f : in[i - kHop]) << "quantum " << sizes[0] << ", sample " << i;
    }
  }
}

TEST_F(DeepFilterDenoiserTest, AFirstQuantumOf512GivesAHopOfZerosThenTheFirstProcessedSamples) {
  // Two handles with the same 100 dB limit, so the reference frame comes from the same fresh state
  // the denoiser starts with.
  OvDfState* reference = ov_df_create(100.0f);
  OvDfState* handle = ov_df_create(100.0f);
  ASSERT_TRUE(reference && handle);
  DeepFilterDenoiser d(handle, 1.0f);
  std::vector<float> in = noise(512);
  std::vector<float> expected(kHop);
  ov_df_process_frame(reference, in.data(), expected.data());
  ov_df_free(reference);
  std::vector<float> out = in;
  // Of the 512 samples, 480 fill one hop, which is processed. The output is 480 primed zeros
  // followed by the first 32 processed samples, leaving 32 input samples and 448 output samples
  // pending.
  d.process(out.data(), 512);
  for (std::size_t i = 0; i < kHop; ++i) EXPECT_EQ(out[i], 0.0f);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(out[kHop + i], expected[i]);
  EXPECT_EQ(d.pendingInput(), 32u);
  EXPECT_EQ(d.pendingOutput(), 448u);
}

TEST_F(DeepFilterDenoiserTest, QuantaOf128RunTheFirstHopOnTheFourthCall) {
  auto d = passThrough();
  ASSERT_TRUE(d);
  std::vector<float> q = noise(128);
  // Pending input grows to 128, 256 and 384. The fourth call brings it to 512, runs one hop and
  // keeps 32.
  const std::size_t expectedInput[] = {128, 256, 384, 32};
  for (std::size_t call = 0; call < 4; ++call) {
    std::vector<float> buf = q;
    d->process(buf.data(), 128);
    EXPECT_EQ(d->pendingInput(), expectedInput[call]) << "call " << call;
    // Each sample taken in pushes one out, so the waiting input plus the queued output always add
    // up to one hop.
    EXPECT_EQ(d->pendingInput() + d->pendingOutput(), kHop) << "the delay line stays one hop";
    if (call < 3) {
      // The first three calls (3 x 128 = 384 samples) draw only from the 480 primed zeros.
      EXPECT_EQ(buf, std::vector<float>(128, 0.0f));
    }
  }
}

TEST_F(DeepFilterDenoiserTest, ResetStartsAFreshDelayLine) {
  auto d = passThrough();
  ASSERT_TRUE(d);
  std::vector<float> in = noise(3 * kHop);
  // 1440 samples are exactly three hops, leaving 480 processed samples queued for reset to drop.
  runQuanta(*d, in, {256});
  d->reset();
  EXPECT_EQ(d->pendingInput(), 0u);
  EXPECT_EQ(d->pendingOutput(), 0u);
  const std::vector<float> out = runQuanta(*d, in, {256});
  for (std::size_t i = 0; i < kHop; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (std::size_t i = kHop; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - kHop]) << i;
}

TEST_F(DeepFilterDenoiserTest, StrengthBecomesTheAttenuationLimit) {
  // Created at strength 0 (pass-through): 0 again changes nothing; 0.3 limits to 30 dB, as an
  // instance created for 30 dB does.
  auto d = passThrough();
  OvDfState* h30 = ov_df_create(30.0f);
  ASSERT_TRUE(d && h30);
  DeepFilterDenoiser reference(h30, 0.3f);
  const std::vector<float> in = noise(20 * kHop, 3);
  // Equal to the strength it was created with, so no new limit is set.
  d->setStrength(0.0f);
  std::vector<float> first(in.begin(), in.begin() + 4 * kHop);
  d->process(first.data(), std::int64_t(first.size()));
  EXPECT_TRUE(std::equal(first.begin() + kHop, first.end(), in.begin())) << "still passing through";

  auto limited = passThrough();
  ASSERT_TRUE(limited);
  limited->setStrength(0.3f);
  // The repeat matches appliedStrength_ and sets nothing, so the limit is applied only once.
  limited->setStrength(0.3f);
  const std::vector<float> a = runQuanta(*limited, in, {512}), b = runQuanta(reference, in, {512});
  float worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  EXPECT_LT(worst, 1e-5f);  // 0.3f x 100 is 30 within float rounding
  float change = 0;
  // Measured against the input shifted by one hop; a difference above 1e-3 shows that the limit
  // took effect.
  for (std::size_t i = kHop; i < a.size(); ++i) change = std::max(change, std::fabs(a[i] - in[i - kHop]));
  EXPECT_GT(change, 1e-3f) << "no longer passing through";
}

TEST_F(DeepFilterDenoiserTest, ProcessingAllocatesNothing) {
  if (!orvella::testing::allocationCounterAvailable()) GTEST_SKIP() << "sanitizers own malloc here";
  OvDfState* h = ov_df_create(100.0f);
  ASSERT_TRUE(h);
  DeepFilterDenoiser d(h, 1.0f);
  std::vector<float> buf = noise(8192);
  // Covers a strength change, quanta below, at and above one hop, and a reset, all of which must
  // stay inside the capacity reserved at construction.
  const std::size_t n = orvella::testing::allocationsDuring([&] {
    d.setStrength(0.5f);
    for (std::int64_t frames : {128, 512, 1, 4096, 8192, 480}) d.process(buf.data(), frames);
    d.reset();
    d.process(buf.data(), 1000);
  });
  EXPECT_EQ(n, 0u);
}

TEST_F(DeepFilterDenoiserTest, TheNoiseChainRunsItOnTheFirstChannelAndCopiesTheResult) {
  OvDfState* a = ov_df_create(60.0f);
  OvDfState* b = ov_df_create(60.0f);
  ASSERT_TRUE(a && b);
  DeepFilterDenoiser alone(a, 0.6f);
  NoiseChain chain;
  NoiseSettings s;
  s.aiDenoiseEnabled = true;
  s.reductionStrength = 0.6;
  chain.setSettings(s);
  chain.setAIDenoiser(std::make_shared<DeepFilterDenoiser>(b, 0.6f));
  const std::vector<float> in = noise(12 * kHop, 9);
  // The second channel starts at a constant 0.5, so copying the first channel over it is visible.
  std::vector<float> left = in, right(in.size(), 0.5f);
  for (std::size_t pos = 0; pos < in.size(); pos += 512) {
    const std::size_t n = std::min<std::size_t>(512, in.size() - pos);
    AudioBufferList list;
    list.numberBuffers = 2;
    // One channel per buffer, with n four-byte floats.
    list.buffers[0] = AudioBuffer{1, std::uint32_t(n * 4), left.data() + pos};
    list.buffers[1] = AudioBuffer{1, std::uint32_t(n * 4), right.data() + pos};
    // The 512-frame split matches the one runQuanta gives the lone instance, so the outputs must
    // match exactly.
    chain.process(&list, std::int64_t(n), 48000.0f);
  }
  EXPECT_EQ(left, runQuanta(alone, in, {512}));
  EXPECT_EQ(right, left);
}

// The model the program embeds, loaded as voice isolation loads it, on the program's generated
// voice in white noise: the room tone between sentences loses most of its noise while the
// syllables keep their level.
TEST_F(DeepFilterDenoiserTest, TheEmbeddedModelTakesTheNoiseOutOfTheGeneratedVoice) {
  const auto denoiser = AIDenoiserLoader::deepFilterDenoiser(1.0f);
  ASSERT_TRUE(denoiser) << "the embedded model did not load";
  constexpr std::size_t kRate = 48000;
  constexpr std::size_t kDelay = kHop + 1440;  // the denoiser's delay line and the model's own
  // Two and a half seconds at 48 kHz: 120000 samples.
  const std::vector<float> in = speech::testing::generatedNoisyVoice(kRate * 5 / 2, 0.02f);
  std::vector<float> out = in;
  for (std::size_t pos = 0; pos < out.size(); pos += 512) {
    denoiser->process(out.data() + pos, std::int64_t(std::min<std::size_t>(512, out.size() - pos)));
  }
  // Mean power over [from, to) seconds of the input, and of the output aligned with it.
  auto power = [&](const std::vector<float>& x, double from, double to, std::size_t shift) {
    double sum = 0;
    // shift moves the output window by the total delay of 1920 samples (40 ms at 48 kHz), so both
    // windows cover the same audio.
    const std::size_t a = std::size_t(from * kRate) + shift, b = std::size_t(to * kRate) + shift;
    for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
    return sum / double(b - a);
  };
  // Syllables for 1.8 s, then room tone to 2.4 s; the first 0.3 s let the model settle.
  const double speechIn = power(in, 0.3, 1.7, 0), speechOut = power(out, 0.3, 1.7, kDelay);
  const double pauseIn = power(in, 1.9, 2.35, 0), pauseOut = power(out, 1.9, 2.35, kDelay);
  // Positive when the pause lost power; 20 dB is a hundredfold drop.
  const double noiseDrop = 10 * std::log10(pauseIn / pauseOut);
  const double speechChange = 10 * std::log10(speechOut / speechIn);
  const double snrIn = 10 * std::log10(speechIn / pauseIn), snrOut = 10 * std::log10(speechOut / pauseOut);
  std::printf("room tone down %.1f dB, speech %+.1f dB; speech to room tone %.1f dB in, %.1f dB out\n", noiseDrop,
              speechChange, snrIn, snrOut);
  EXPECT_GT(noiseDrop, 20.0);
  EXPECT_GT(speechChange, -3.0);
  // The speech-to-room-tone ratio must improve by more than 20 dB.
  EXPECT_GT(snrOut, snrIn + 20.0);
}

}  // namespace
}  // namespace orvella
