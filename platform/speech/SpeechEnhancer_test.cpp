// The runtime built from the model: its settings and failures on a generated noisy voice; then
// its signal path against the reference data, each stage fed its reference inputs, and the whole
// runtime fed only the noisy clip hop by hop.
#include "platform/speech/SpeechEnhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "platform/speech/DeepFilter.h"
#include "platform/speech/ErbBands.h"
#include "platform/speech/FeatureExtractor.h"
#include "platform/speech/ModelConfig.h"
#include "platform/speech/OverlapAddStft.h"
#include "platform/speech/TestModel.h"
#include "platform/testing/AllocationCounter.h"
#include "platform/testing/SharedFixtures.h"

namespace orvella::speech {
namespace {

using testing::goldenDir;
using testing::kGoldenHops;
using testing::maxAbsDiff;
using testing::readFloats;

// Samples per hop; the transforms below use a 960-sample frame with this 480-sample hop.
constexpr int kHop = 480;
// Bins of one spectrum: a real transform of the 960-sample frame gives 960 / 2 + 1 = 481, which is
// also the per-hop stride of the reference spectra.
constexpr int kBins = 481;
// The latency the runtime must report, 1440 samples or three hops; the attenuation-limit test
// delays the dry input by it.
constexpr int kDelay = 1440;

#ifdef ORVELLA_SANITIZED
constexpr int kEndToEndHops = 40;  // a prefix keeps the instrumented run short
#else
// Unsanitized builds run the whole reference clip; the tests still cap hops by the clip's length,
// or at 150.
constexpr int kEndToEndHops = kGoldenHops;
#endif

// The runtime from the model the build names, fed a generated noisy voice: no reference data.
class Runtime : public ::testing::Test {
 protected:
  // A fatal failure here leaves config_ default-constructed, and SignalPath's SetUp returns early
  // on it.
  void SetUp() override {
    ASSERT_TRUE(testing::testModel()) << "the DeepFilterNet 3 archive the build names is absent or incomplete "
                                         "(ORVELLA_DF_ARCHIVE)";
    config_ = ModelConfig::parse(testing::testModel()->config);
  }

  // create's error text is recorded as a non-fatal failure; callers still ASSERT on the returned
  // pointer, which is empty when create fails.
  std::unique_ptr<SpeechEnhancer> make(SpeechEnhancer::Settings settings = {}) {
    std::string error;
    auto e = SpeechEnhancer::create(testing::testModel()->files(), settings, &error);
    EXPECT_TRUE(e) << error;
    return e;
  }
  // Runs `hops` hops of `input`; the local SNR of each hop goes to `lsnr` when given.
  static std::vector<float> run(SpeechEnhancer& e, const std::vector<float>& input, int hops,
                                std::vector<float>* lsnr = nullptr) {
    // Output is sized for exactly `hops` hops; input must hold at least hops * 480 samples, since
    // each hop reads a full 480 from its offset.
    std::vector<float> out(std::size_t(hops) * kHop);
    for (int t = 0; t < hops; ++t) {
      const auto r = e.processHop(input.data() + std::size_t(t) * kHop, out.data() + std::size_t(t) * kHop);
      EXPECT_TRUE(r.has_value()) << "hop " << t;
      // A failed hop records NaN, so lsnr keeps one entry per hop and stays aligned with the
      // reference by index.
      if (lsnr) lsnr->push_back(r.value_or(NAN));
    }
    return out;
  }
  // 0.6 s of the generated voice in noise.
  static const std::vector<float>& voice() {
    // Built once per process: 60 hops of 480 samples, 0.6 s at 48 kHz, with noise RMS 0.02 and the
    // default seed, so every test gets the same samples.
    static const std::vector<float> v = testing::generatedNoisyVoice(60 * kHop, 0.02f);
    return v;
  }

  // Parsed from the archive's configuration in SetUp; the signal-path tests build their feature
  // extractor from it.
  ModelConfig config_;
};

// Against the reference data kept with the test fixtures.
class SignalPath : public Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    // Stops when the archive check already failed, so the missing model is not reported twice.
    if (HasFatalFailure()) return;
    // missingGolden returns an empty string when the reference tensors are present; otherwise the
    // shared-fixture macro reports what is absent.
    if (const std::string missing = testing::missingGolden(); !missing.empty()) {
      ORVELLA_SHARED_FIXTURE_MISSING(missing);
    }
  }

  // Reference spectra are stored as interleaved float pairs, real then imaginary; an odd trailing
  // float is dropped by the halving.
  static std::vector<std::complex<float>> spectra(const std::string& name) {
    const std::vector<float> v = readFloats(goldenDir() / "tensors" / (name + ".bin"));
    std::vector<std::complex<float>> c(v.size() / 2);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = {v[2 * i], v[2 * i + 1]};
    return c;
  }
  // Takes the larger of the real and imaginary differences per bin and returns the largest over
  // the n bins.
  static float complexMaxAbsDiff(const std::complex<float>* a, const std::complex<float>* b, int n) {
    float worst = 0;
    for (int i = 0; i < n; ++i) {
      const float d = std::max(std::fabs(a[i].real() - b[i].real()), std::fabs(a[i].imag() - b[i].imag()));
      if (!(d <= worst)) worst = d;
    }
    return worst;
  }
};

// The 32 widths sum to 481, the bin count: 13 bands of 2 bins make 26, and the widening bands take
// the remaining 455, so every bin falls in one band.
TEST_F(SignalPath, BandLayoutAndWindowAreTheModels) {
  EXPECT_EQ(erbBandWidths(48000, 960, 32, 2),
            (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 5, 5, 7, 7, 8, 10, 12, 13, 15, 18, 20,
                              24, 28, 31, 37, 42, 50, 56, 67}));
  EXPECT_FLOAT_EQ(config_.normAlpha, 0.99f);
  OverlapAddStft stft(960, 480);
  EXPECT_LE(maxAbsDiff(stft.window(), readFloats(goldenDir() / "tensors" / "window.bin")), 1e-7f);
}

// Each hop runs analysis then feature extraction on the reference input, so state carried by the
// transform and the extractor affects later hops; only the worst error over all hops is checked.
TEST_F(SignalPath, AnalysisAndFeaturesMatchTheReference) {
  const std::vector<float> input = readFloats(goldenDir() / "audio" / "input.bin");
  const auto spec = spectra("spec_noisy");
  const std::vector<float> featErb = readFloats(goldenDir() / "tensors" / "feat_erb.bin");
  const std::vector<float> featSpec = readFloats(goldenDir() / "tensors" / "feat_spec.bin");
  OverlapAddStft stft(960, 480);
  FeatureExtractor features(config_);
  std::vector<std::complex<float>> x(kBins);
  // 32 band features and 192 complex features per hop; the reference feat_spec holds 2 channels of
  // 96.
  std::vector<float> erb(32), cplx(192);
  float specError = 0, erbError = 0, cplxError = 0;
  for (int t = 0; t < kGoldenHops; ++t) {
    stft.analyze(input.data() + t * kHop, x.data());
    features.extract(x.data(), erb.data(), cplx.data());
    // The reference spectra are hop-major with 481 values per hop, so hop t starts at t * 481.
    specError = std::max(specError, complexMaxAbsDiff(x.data(), spec.data() + std::size_t(t) * kBins, kBins));
    erbError = std::max(erbError, maxAbsDiff(erb.data(), featErb.data() + std::size_t(t) * 32, 32));
    // feat_spec is laid out [channels, hops, width], so the 192 values of one hop come from two
    // places and are gathered by hopFrame instead of sliced.
    const auto golden = testing::hopFrame(featSpec, 2, kGoldenHops, 96, t);
    cplxError = std::max(cplxError, maxAbsDiff(cplx.data(), golden.data(), 192));
  }
  EXPECT_LE(specError, 1e-6f);
  EXPECT_LE(erbError, 2e-5f);
  EXPECT_LE(cplxError, 1e-5f);
}

// The deep filter and synthesis get the reference gains and coefficients directly, so a mismatch
// here points at these stages and not at the networks.
TEST_F(SignalPath, GainsDeepFilterAndSynthesisMatchTheReference) {
  const auto noisy = spectra("spec_noisy");
  const auto enhanced = spectra("spec_enhanced");
  const std::vector<float> gains = readFloats(goldenDir() / "tensors" / "m.bin");
  const std::vector<float> coefs = readFloats(goldenDir() / "tensors" / "coefs.bin");
  const std::vector<float> audio = readFloats(goldenDir() / "audio" / "enhanced.bin");
  FeatureExtractor features(config_);
  // 96 filtered bins, order 5 and 2 give the per-hop coefficient stride used below: 96 * 5 * 2 =
  // 960 floats.
  DeepFilter filter(kBins, features.bandWidths(), 96, 5, 2);
  OverlapAddStft stft(960, 480);
  std::vector<std::complex<float>> y(kBins);
  std::vector<float> out(kHop);
  float specError = 0, audioError = 0;
  for (int t = 0; t < kGoldenHops; ++t) {
    // Hop t's noisy spectrum is pushed before hop t's gains and coefficients are applied, and the
    // result is compared with hop t of the enhanced reference.
    filter.push(noisy.data() + std::size_t(t) * kBins);
    filter.apply(gains.data() + std::size_t(t) * 32, coefs.data() + std::size_t(t) * 960, y.data());
    specError = std::max(specError, complexMaxAbsDiff(y.data(), enhanced.data() + std::size_t(t) * kBins, kBins));
    // Synthesis output for hop t is compared with hop t of the reference audio directly, with no
    // extra offset.
    stft.synthesize(y.data(), out.data());
    audioError = std::max(audioError, maxAbsDiff(out.data(), audio.data() + std::size_t(t) * kHop, kHop));
  }
  EXPECT_LE(specError, 1e-6f);
  EXPECT_LE(audioError, 1e-6f);
}

// One reference clip: `folder` is joined to the reference folder, `expected` names the audio file
// inside its audio folder, and `settings` go to create unchanged.
struct EndToEndCase {
  const char* name;
  const char* folder;  // below the reference folder
  const char* expected;
  SpeechEnhancer::Settings settings;
};

// Inherits SignalPath's SetUp, so the archive and the reference tensors must both be present
// before any clip is read.
class EndToEnd : public SignalPath, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(EndToEnd, NoisyClipHopByHopGivesTheReferenceEnhancement) {
  const EndToEndCase& c = GetParam();
  const std::filesystem::path dir = goldenDir() / c.folder;
  const std::vector<float> input = readFloats(dir / "audio" / "input.bin");
  const std::vector<float> expected = readFloats(dir / "audio" / c.expected);
  const std::vector<float> expectedLsnr = readFloats(dir / "tensors" / "lsnr.bin");
  // A clip folder with no input, or with an expected output of another length, is reported as a
  // missing fixture and not as a failure.
  if (input.empty() || expected.size() != input.size()) ORVELLA_SHARED_FIXTURE_MISSING("no reference clip in " << dir);
  // Only whole hops run: an input of 1000 samples would give 2 hops, leaving its last 40 samples
  // unused.
  const int hops = std::min<int>(kEndToEndHops, int(input.size() / kHop));
  auto enhancer = make(c.settings);
  ASSERT_TRUE(enhancer);
  // Every case, the gated one included, must report the same 1440-sample latency.
  EXPECT_EQ(enhancer->latencySamples(), kDelay);
  std::vector<float> lsnr;
  const std::vector<float> out = run(*enhancer, input, hops, &lsnr);
  // out holds hops * 480 samples, so only that prefix of the expected audio is compared.
  EXPECT_LE(maxAbsDiff(out.data(), expected.data(), out.size()), 1e-5f);
  // One lsnr value per hop run, compared with the first values of the reference lsnr within 5e-3.
  EXPECT_LE(maxAbsDiff(lsnr.data(), expectedLsnr.data(), lsnr.size()), 5e-3f);
}

// The lambda names each instance after its case, so a failure shows as, for example, GatedStages.
INSTANTIATE_TEST_SUITE_P(
    ReferenceClips, EndToEnd,
    ::testing::Values(EndToEndCase{"SpeechWithHouseholdNoise", ".", "enhanced.bin", {}},
                      EndToEndCase{"SynthesizedSpeech", "extra_espeak", "enhanced.bin", {}},
                      // The stage thresholds of the model's own plug-in: hops skip decoders.
                      EndToEndCase{"GatedStages", ".", "enhanced_gated.bin", {std::nullopt, -10, 30, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignalPath, VectorisedLayersAgreeWithTheirPlainLoopsOnSpeech) {
  const std::vector<float> input = readFloats(goldenDir() / "audio" / "input.bin");
  // 150 hops are 1.5 s at 48 kHz; a sanitized build's cap of 40 hops covers only 0.4 s.
  const int hops = std::min(kEndToEndHops, 150);  // into the speech, which starts after 1 s
  auto fast = make();
  SpeechEnhancer::Settings plainSettings;
  plainSettings.plainLoops = true;
  auto plain = make(plainSettings);
  ASSERT_TRUE(fast && plain);
  std::vector<float> fastLsnr, plainLsnr;
  const std::vector<float> a = run(*fast, input, hops, &fastLsnr);
  const std::vector<float> b = run(*plain, input, hops, &plainLsnr);
  // Both runtimes are new and see the same input, so any difference comes from the layer
  // implementations; vectors of unequal size give 1e30 and fail.
  EXPECT_LE(maxAbsDiff(a, b), 1e-5f);
  EXPECT_LE(maxAbsDiff(fastLsnr, plainLsnr), 5e-3f);
}

// A model archive whose config.ini was tampered with is refused with the reason; the good
// archive still builds a runtime afterwards.
TEST_F(Runtime, ATamperedConfigurationIsRefusedAndTheGoodOneStillLoads) {
  const std::string& good = testing::testModel()->config;
  // Replaces the first occurrence of `from`; an absent key is flagged and the good text returned
  // unchanged, which then also fails the refusal check below.
  auto tampered = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string cases[] = {
      tampered("nb_erb = 32", "nb_erb = 65536"),
      tampered("min_nb_erb_freqs = 2", "min_nb_erb_freqs = 32768"),
      tampered("conv_ch = 64", "conv_ch = 2147483647"),
      tampered("df_order = 5", "df_order = -5"),
      tampered("nb_df = 96", "nb_df = 98"),  // in range, but not what the networks were trained with
  };
  for (const std::string& config : cases) {
    // Only the configuration changes; the three networks stay the archive's, so the refusal must
    // come from the configuration.
    SpeechEnhancer::Files files = testing::testModel()->files();
    files.config = config;
    std::string error;
    EXPECT_FALSE(SpeechEnhancer::create(files, {}, &error));
    EXPECT_FALSE(error.empty());
  }
  // A runtime from the unmodified files still builds after the refusals.
  EXPECT_TRUE(make());
}

TEST_F(Runtime, AttenuationLimitMixesTheAlignedInputIn) {
  const std::vector<float>& input = voice();
  const int hops = 60;
  auto free = make();
  // -6 dB as an amplitude factor: 10^(-6/20) is about 0.501.
  const float factor = std::pow(10.0f, -6.0f / 20.0f);
  // The braced value fills the first member of Settings, the attenuation factor; otherwise this
  // runtime matches free.
  auto limited = make({factor});
  ASSERT_TRUE(free && limited);
  const std::vector<float> a = run(*free, input, hops);
  const std::vector<float> b = run(*limited, input, hops);
  float worst = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The dry signal is the input delayed by 1440 samples and zero before that: output sample 1500
    // should mix (1 - factor) * a[1500] with factor * input[60].
    const float dry = i >= kDelay ? input[i - kDelay] : 0.0f;
    worst = std::max(worst, std::fabs(b[i] - ((1 - factor) * a[i] + factor * dry)));
  }
  EXPECT_LE(worst, 1e-6f);
}

TEST_F(Runtime, FactorOnePassesEachHopThroughAtOnce) {
  const std::vector<float>& input = voice();
  auto e = make({1.0f});
  ASSERT_TRUE(e);
  // With factor 1 the output must equal the input sample for sample, with no delay even in the
  // first hops.
  const std::vector<float> out = run(*e, input, 5);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
  // Switching the limit off afterwards runs the model again.
  e->setAttenuationFactor(std::nullopt);
  std::vector<float> hop(kHop);
  EXPECT_TRUE(e->processHop(input.data() + 5 * kHop, hop.data()).has_value());
  // Equality with hop 5's input would mean the factor was still in force.
  EXPECT_FALSE(std::equal(hop.begin(), hop.end(), input.begin() + 5 * kHop));
}

TEST_F(Runtime, ANonFiniteHopFailsAndTheStreamStartsAfresh) {
  const std::vector<float>& input = voice();
  auto reference = make();
  auto e = make();
  ASSERT_TRUE(reference && e);
  std::vector<float> out(kHop);
  std::vector<float> bad(input.begin(), input.begin() + kHop);
  // One NaN sample is enough to make processHop return no value.
  bad[100] = NAN;
  // Three good hops first, so the failing hop has carried state to discard.
  run(*e, input, 3);
  EXPECT_FALSE(e->processHop(bad.data(), out.data()).has_value());
  // From the next hop on it behaves like a new instance.
  const std::vector<float> rest(input.begin() + 4 * kHop, input.begin() + 14 * kHop);
  // rest starts at input hop 4, past the hop replaced by bad; exact equality with a new instance
  // shows the failed hop cleared all carried state.
  EXPECT_EQ(run(*e, rest, 10), run(*reference, rest, 10));
}

TEST_F(Runtime, HopsAllocateNothing) {
  // Where sanitizers replace malloc the counter is unavailable and the test is skipped.
  if (!orvella::testing::allocationCounterAvailable()) GTEST_SKIP() << "sanitizers own malloc here";
  const std::vector<float>& input = voice();
  auto e = make();
  ASSERT_TRUE(e);
  std::vector<float> out(kHop);
  // Counts allocations over 25 hops and a change of attenuation factor midway; the runtime and
  // buffers are made beforehand, outside the counted span.
  const std::size_t n = orvella::testing::allocationsDuring([&] {
    for (int t = 0; t < 20; ++t) e->processHop(input.data() + t * kHop, out.data());
    e->setAttenuationFactor(0.5f);
    for (int t = 20; t < 25; ++t) e->processHop(input.data() + t * kHop, out.data());
  });
  EXPECT_EQ(n, 0u);
  // The counter does see allocations.
  // (Kept in a volatile pointer: clang may otherwise leave out an allocation nobody looks at.)
  static std::vector<float>* volatile seen = nullptr;
  // This positive check shows a count of 0 above is not the counter missing allocations.
  EXPECT_GT(orvella::testing::allocationsDuring([] {
              auto v = std::make_unique<std::vector<float>>(100);
              seen = v.get();
            }),
            0u);
  EXPECT_NE(seen, nullptr);
}

TEST_F(Runtime, UnusableModelFilesGiveNoRuntimeAndAReason) {
  const testing::TestModel& m = *testing::testModel();
  // A configuration whose train section names another model.
  const std::string otherModel = "[train]\nmodel = deepfilternet2\n";
  // 1000 bytes of one repeated value, not a graph.
  const std::vector<std::uint8_t> garbage(1000, 0x5a);
  struct Case {
    const char* what;
    SpeechEnhancer::Files files;
  } cases[] = {
      {"empty config", {"", m.encoder, m.erbDecoder, m.dfDecoder}},
      {"other model", {otherModel, m.encoder, m.erbDecoder, m.dfDecoder}},
      {"no encoder", {m.config, {}, m.erbDecoder, m.dfDecoder}},
      {"garbage decoder", {m.config, m.encoder, garbage, m.dfDecoder}},
      {"decoders swapped", {m.config, m.encoder, m.dfDecoder, m.erbDecoder}},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each case must give a null pointer and a non-empty reason, swapped decoders included, where
    // both files are the archive's own in the wrong roles.
    EXPECT_EQ(SpeechEnhancer::create(c.files, {}, &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace orvella::speech
