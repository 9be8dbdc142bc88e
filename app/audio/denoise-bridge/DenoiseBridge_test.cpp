/*
 * Exercises the C bridge end to end: null handles, the dB-to-factor table and, with the embedded
 * model, pass-through, no limit, mixing, live limit changes, failed hops and archives of other
 * layouts. Handles live in unique_ptrs that call ov_df_free. Signals come from one seeded
 * generator, so outputs can be compared bit for bit, and output sample i is compared with input
 * sample i - kDelay wherever the model's latency matters. The model tests fail at once when the
 * build embedded no archive.
 */
#include "app/audio/denoise-bridge/DenoiseBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "app/audio/denoise-bridge/ArchiveFixture.h"
#include "app/audio/denoise-bridge/EmbeddedModelArchive.h"
#include "app/audio/denoise-bridge/ModelArchive.h"

namespace orvella::denoise {
namespace {

constexpr std::size_t kHop = 480;
constexpr std::size_t kDelay = 1440;  // the runtime's own latency
constexpr float kFailed = -1000.0f;

using Handle = std::unique_ptr<OvDfState, decltype(&ov_df_free)>;
Handle make(float db) { return {ov_df_create(db), &ov_df_free}; }
Handle adopt(OvDfState* s) { return {s, &ov_df_free}; }

// Speech-like test signal: a gliding tone in noise, deterministic.
std::vector<float> noisyTone(std::size_t hops) {
  // The fixed seed makes every call return the same samples, so two handles fed the same vector
  // can be compared exactly.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(hops * kHop);
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The frequency glides between 140 and 300 Hz (220 ± 80), and one cycle of the glide takes
    // 2π·9600 ≈ 60319 samples, about 1.26 s at 48 kHz.
    phase += 2 * M_PI * (220.0 + 80.0 * std::sin(i / 9600.0)) / 48000.0;
    x[i] = 0.3f * float(std::sin(phase)) + noise(rng);
  }
  return x;
}

std::vector<float> runHops(OvDfState* h, const std::vector<float>& in, std::vector<float>* lsnr = nullptr) {
  std::vector<float> out(in.size());
  // Only whole hops are processed; a tail shorter than kHop would stay zero in the output.
  for (std::size_t t = 0; t < in.size() / kHop; ++t) {
    const float r = ov_df_process_frame(h, in.data() + t * kHop, out.data() + t * kHop);
    if (lsnr) lsnr->push_back(r);
  }
  return out;
}

TEST(DenoiseBridge, NullHandlesNeverFail) {
  // The output is prefilled with 7 so that any write made for the null handle would show.
  std::vector<float> in(kHop, 0.25f), out(kHop, 7.0f);
  EXPECT_EQ(ov_df_frame_length(nullptr), 0u);
  EXPECT_EQ(ov_df_process_frame(nullptr, in.data(), out.data()), kFailed);
  EXPECT_EQ(out, std::vector<float>(kHop, 7.0f)) << "nothing is written for a null handle";
  ov_df_set_atten_lim(nullptr, 12.0f);
  ov_df_free(nullptr);
}

TEST(DenoiseBridge, AttenuationLimitTable) {
  struct Case {
    float db;
    std::optional<float> factor;
  } cases[] = {
      {100.0f, std::nullopt}, {150.0f, std::nullopt}, {-100.0f, std::nullopt}, {INFINITY, std::nullopt},
      {NAN, std::nullopt},    {0.0f, 1.0f},           {0.005f, 1.0f},          {-0.005f, 1.0f},
      {6.0f, 0.501187f},      {30.0f, 0.0316228f},    {-30.0f, 0.0316228f},    {99.9f, 1.0116e-5f},
  };
  for (const Case& c : cases) {
    const auto f = attenuationFactorFor(c.db);
    ASSERT_EQ(f.has_value(), c.factor.has_value()) << c.db;
    if (f) {
      // The tolerance is relative; for 99.9 dB the factor is 10^(-4.995) ≈ 1.0116e-5.
      EXPECT_NEAR(*f, *c.factor, *c.factor * 1e-4f) << c.db;
    }
  }
}

constexpr const char* kNoArchive = "the build embedded no model archive (ORVELLA_DF_ARCHIVE)";

TEST(DenoiseBridge, CreatesFromTheEmbeddedArchive) {
  ASSERT_FALSE(embeddedModelArchive().empty()) << kNoArchive;
  Handle h = make(100.0f);
  ASSERT_NE(h.get(), nullptr);
  EXPECT_EQ(ov_df_frame_length(h.get()), kHop);
}

class WithModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(embeddedModelArchive().empty()) << kNoArchive; }
};

TEST_F(WithModel, LimitZeroPassesEveryHopThroughUnchanged) {
  Handle h = make(0.0f);
  ASSERT_TRUE(h);
  const std::vector<float> in = noisyTone(8);
  // Exact equality with the input, with no kDelay shift, is what a factor of 1 must give.
  EXPECT_EQ(runHops(h.get(), in), in);
}

TEST_F(WithModel, LimitsOfHundredOrMoreEitherSignMeanNoLimit) {
  const std::vector<float> in = noisyTone(30);
  Handle plus = make(100.0f), minus = make(-100.0f), beyond = make(250.0f);
  ASSERT_TRUE(plus && minus && beyond);
  std::vector<float> lsnr;
  const std::vector<float> a = runHops(plus.get(), in, &lsnr);
  EXPECT_EQ(runHops(minus.get(), in), a);
  EXPECT_EQ(runHops(beyond.get(), in), a);
  // Every hop's estimate must lie strictly inside the model's (-15, 35) range.
  for (float v : lsnr) EXPECT_TRUE(v > -15.0f && v < 35.0f) << v;
  float change = 0;
  // The output is shifted by kDelay before the comparison; a difference above 0.01 anywhere shows
  // the network did more than delay the signal.
  for (std::size_t i = kDelay; i < in.size(); ++i) change = std::max(change, std::fabs(a[i] - in[i - kDelay]));
  EXPECT_GT(change, 0.01f) << "the model changes the signal";
}

TEST_F(WithModel, ALimitMixesInTheInputSoAtMostThatMuchIsRemoved) {
  const std::vector<float> in = noisyTone(30);
  Handle free = make(100.0f), six = make(6.0f);
  ASSERT_TRUE(free && six);
  const std::vector<float> a = runHops(free.get(), in);
  const std::vector<float> b = runHops(six.get(), in);
  // For 6 dB, f ≈ 0.501, so each limited sample is about half the unlimited output plus half the
  // input from kDelay samples earlier, with silence before that.
  const float f = std::pow(10.0f, -6.0f / 20.0f);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float dry = i >= kDelay ? in[i - kDelay] : 0.0f;
    ASSERT_NEAR(b[i], (1 - f) * a[i] + f * dry, 1e-5f) << i;
  }
}

TEST_F(WithModel, SettingTheLimitTakesEffectWithTheNextHop) {
  const std::vector<float> in = noisyTone(12);
  Handle h = make(100.0f), thirty = make(30.0f), minusThirty = make(100.0f);
  ASSERT_TRUE(h && thirty && minusThirty);
  // A handle created without a limit and then set to -30 dB must match one created at 30 dB, which
  // checks both that setting equals creating and that the sign is dropped.
  ov_df_set_atten_lim(minusThirty.get(), -30.0f);
  EXPECT_EQ(runHops(minusThirty.get(), in), runHops(thirty.get(), in)) << "the sign is ignored";
  runHops(h.get(), in);
  ov_df_set_atten_lim(h.get(), 0.005f);
  std::vector<float> out(kHop);
  // The hop right after the change already uses the new limit, even though the handle carries 12
  // hops of history.
  EXPECT_EQ(ov_df_process_frame(h.get(), in.data(), out.data()) == kFailed, false);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << "below 0.01 dB the hop passes through";
}

TEST_F(WithModel, AFailedHopCopiesTheInputAndReportsTheSentinel) {
  Handle h = make(100.0f);
  ASSERT_TRUE(h);
  std::vector<float> in = noisyTone(4);
  runHops(h.get(), in);
  std::vector<float> bad(in.begin(), in.begin() + kHop), out(kHop, 9.0f);
  bad[17] = NAN;
  EXPECT_EQ(ov_df_process_frame(h.get(), bad.data(), out.data()), kFailed);
  // memcmp is used because NaN never compares equal as a float.
  EXPECT_EQ(std::memcmp(out.data(), bad.data(), kHop * sizeof(float)), 0) << "sample for sample, NaN included";
  // Processing continues with the next hop.
  EXPECT_NE(ov_df_process_frame(h.get(), in.data(), out.data()), kFailed);
}

class WithModelFixtures : public WithModel {
 protected:
  void SetUp() override {
    WithModel::SetUp();
    // An ASSERT in the base SetUp only returns from that function, so the fatal failure is checked
    // here before the archive is read.
    if (HasFatalFailure()) return;
    model_ = ModelArchive::read(embeddedModelArchive());
    ASSERT_TRUE(model_);
  }
  std::vector<testing::FixtureEntry> entries(const std::string& prefix) const {
    // The real model files under a prefix, in a fixed order: index 3 is config.ini and the last
    // entry is version.txt, which the cases below rely on when they erase or replace entries.
    return {{prefix + "enc.onnx", model_->encoder},
            {prefix + "erb_dec.onnx", model_->erbDecoder},
            {prefix + "df_dec.onnx", model_->dfDecoder},
            {prefix + "config.ini", testing::bytesOf(model_->config)},
            {prefix + "version.txt", testing::bytesOf(model_->version)}};
  }
  std::optional<ModelArchive> model_;
};

TEST_F(WithModelFixtures, ArchivesOfOtherLayoutsBuildOrFailAsTheirContentSays) {
  auto nested = entries("models/");
  auto noConfig = entries("models/");
  noConfig.erase(noConfig.begin() + 3);
  auto noVersion = entries("");
  noVersion.pop_back();
  auto badVersion = entries("");
  badVersion.back().data = {'v', 0xc3, 0x28};
  auto decoy = entries("");
  decoy[0].path = "xenc.onnx";
  // Built under a prefix and cut to three quarters of its length for the truncated case.
  const std::vector<std::uint8_t> good = testing::makeArchive(entries("tmp/export/"));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
    bool builds;
  } cases[] = {
      {"nested paths", testing::makeArchive(nested), true},
      {"no version.txt", testing::makeArchive(noVersion), true},
      {"no config.ini", testing::makeArchive(noConfig), false},
      {"version.txt not UTF-8", testing::makeArchive(badVersion), false},
      {"encoder only under a longer name", testing::makeArchive(decoy), false},
      {"truncated", {good.begin(), good.begin() + std::ptrdiff_t(good.size() * 3 / 4)}, false},
      {"plain tar, not gzip", testing::makeArchive(entries(""), false), false},
  };
  for (const Case& c : cases) {
    Handle h = adopt(createFromArchive(c.archive, 100.0f));
    EXPECT_EQ(h != nullptr, c.builds) << c.name;
    if (h) {
      EXPECT_EQ(ov_df_frame_length(h.get()), kHop) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvella::denoise
