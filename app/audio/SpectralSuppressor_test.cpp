#include "app/audio/SpectralSuppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "app/audio/NoiseTestSignals.h"
#include "platform/audio/buffers/WavFile.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/dsp/HannWindow.h"
#include "platform/dsp/PackedRealFFT.h"
#include "platform/testing/SharedFixtures.h"

namespace orvella {
namespace {

using testsignals::addSine;
using testsignals::noise;

// Runs x through the suppressor in calls of the given sizes (cycled); returns the output.
std::vector<float> run(SpectralSuppressor& s, std::vector<float> x, float strength, bool clicks,
                       const std::vector<std::int64_t>& callSizes = {512}) {
  std::size_t pos = 0, call = 0;
  while (pos < x.size()) {
    const auto n = std::min<std::int64_t>(callSizes[call++ % callSizes.size()], static_cast<std::int64_t>(x.size() - pos));
    s.process(x.data() + pos, n, strength, clicks);
    pos += static_cast<std::size_t>(n);
  }
  return x;
}

std::vector<float> runFresh(const std::vector<float>& x, float strength, bool clicks,
                            const std::vector<std::int64_t>& callSizes = {512}) {
  SpectralSuppressor s;
  return run(s, x, strength, clicks, callSizes);
}

float hann(std::size_t i) { return static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / 1024.0))); }

// --- Identity and latency -----------------------------------------------------------------------

class IdentityBelowReductionThreshold : public ::testing::TestWithParam<float> {};

TEST_P(IdentityBelowReductionThreshold, OutputIsTheInputDelayedBy2048Samples) {
  const auto x = noise(20000, 0.5f, 1);
  const auto y = runFresh(x, GetParam(), false);
  for (std::size_t t = 0; t < 2048; ++t) ASSERT_EQ(y[t], 0.0f) << t;
  // The first hop comes out faded in by the rising half of the Hann window.
  for (std::size_t j = 0; j < 512; ++j) ASSERT_NEAR(y[2048 + j], x[j] * hann(j), 2e-6f) << j;
  for (std::size_t j = 512; j + 2048 < y.size(); ++j) ASSERT_NEAR(y[2048 + j], x[j], 2e-6f) << j;
}

INSTANTIATE_TEST_SUITE_P(Strengths, IdentityBelowReductionThreshold, ::testing::Values(0.0f, 0.005f, 0.01f));

TEST(SpectralSuppressor, SameOutputWhateverTheCallSizes) {
  // Noise, a tone and clicks, long enough for the noise floor to be learnt and clicks to fire.
  auto x = noise(60000, 0.01f, 2);
  addSine(x, 440, 0.2f, 30000);
  for (std::size_t p : {12000u, 25000u, 41000u, 52000u}) x[p] += 0.8f;
  const auto by512 = runFresh(x, 0.8f, true, {512});

  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int64_t> size(1, 3000);
  std::vector<std::int64_t> mixed(200);
  for (auto& m : mixed) m = size(rng);

  EXPECT_EQ(runFresh(x, 0.8f, true, {1}), by512);
  EXPECT_EQ(runFresh(x, 0.8f, true, mixed), by512);
  EXPECT_EQ(runFresh(x, 0.8f, true, {static_cast<std::int64_t>(x.size())}), by512);
  EXPECT_EQ(runFresh(x, 0.8f, true, {0, 480, 0, 1000}), by512);
}

TEST(SpectralSuppressor, LeadingSilenceChangesNothing) {
  // Zero blocks update no minimum, envelope, warm-up count or statistic: the signal after them
  // comes out exactly as without them.
  std::vector<float> signal = noise(50000, 0.01f, 4);
  addSine(signal, 1000, 0.1f, 20000);
  for (std::size_t p : {15000u, 33000u}) signal[p] += 0.7f;
  std::vector<float> shortLead(512, 0.0f), longLead(512 + 512 * 40, 0.0f);
  shortLead.insert(shortLead.end(), signal.begin(), signal.end());
  longLead.insert(longLead.end(), signal.begin(), signal.end());

  SpectralSuppressor a, b;
  const auto ya = run(a, shortLead, 1.0f, true);
  const auto yb = run(b, longLead, 1.0f, true);
  for (std::size_t i = 0; i < 512 * 40 + 2048; ++i) ASSERT_EQ(yb[i], 0.0f) << i;
  EXPECT_TRUE(std::equal(ya.begin(), ya.end(), yb.begin() + 512 * 40));
  EXPECT_EQ(a.stats(), b.stats());
  EXPECT_GT(a.stats().fires, 0);
}

// --- Noise reduction ----------------------------------------------------------------------------

TEST(SpectralSuppressor, SteadyToneIsReducedFromThe70thActiveBlockOn) {
  // A tone centred on bin 64 repeats exactly every hop, so every block has the same spectrum.
  // The floor is learnt over 70 active blocks; on the 70th (the window completes before the gain
  // is computed) over-subtraction 5 exceeds the tone's own power and every bin's gain moves
  // halfway towards the floor 0.02: G(70) = 0.51, G(71) = 0.265, ...
  constexpr std::size_t kBlocks = 90;
  std::vector<float> x((kBlocks + 1) * 512 + 2048, 0.0f);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 64 * t / 1024.0));
  const auto y = runFresh(x, 1.0f, false);

  auto gainOfBlock = [](std::size_t b) {  // b counts from 0; block b is the (b + 1)-th active block
    if (b + 1 < 70) return 1.0;
    return 0.02 + 0.98 * std::pow(0.5, static_cast<double>(b + 1 - 69));
  };
  // Output hop h overlaps block h (rising window half) and block h - 1 (falling half).
  for (std::size_t s = 0; s < kBlocks * 512; ++s) {
    const std::size_t h = s / 512, i = s % 512;
    const double previous = h == 0 ? 0.0 : gainOfBlock(h - 1);
    const double expected = x[s] * (gainOfBlock(h) * hann(i) + previous * hann(i + 512));
    ASSERT_NEAR(y[s + 2048], expected, 1e-4) << "input sample " << s << " (hop " << h << ")";
  }
}

// --- Noise floor on steady noise and on noise that gets quieter ---------------------------------

using testsignals::colouredNoise;
using testsignals::NoiseColour;

struct ColourCase {
  const char* name;
  NoiseColour colour;
  double quieterBy = 0;  // dB, from block kQuieterFrom on; 0: steady throughout
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

// Just after a window of the floor's minimum completes: the quieter noise has a whole window to
// show in the floor before the next completes.
constexpr std::size_t kQuieterFrom = 700;

const auto kColours = ::testing::Values(ColourCase{"White", NoiseColour::white}, ColourCase{"Pink", NoiseColour::pink},
                                        ColourCase{"Brown", NoiseColour::brown},
                                        ColourCase{"WhiteGettingQuieter", NoiseColour::white, 12});

// The case's noise at an RMS of 0.01 (until it gets quieter).
std::vector<float> noiseOf(const ColourCase& c, std::size_t frames, unsigned seed) {
  auto x = colouredNoise(frames, c.colour, 0.01, seed);
  const auto quieter = static_cast<float>(std::pow(10.0, -c.quieterBy / 20));
  for (std::size_t t = kQuieterFrom * 512; c.quieterBy > 0 && t < x.size(); ++t) x[t] *= quieter;
  return x;
}

// Each bin's power averaged over every block of x, with the suppressor's window and scale.
std::vector<double> meanBinPower(const std::vector<float>& x) {
  std::vector<float> window = dsp::hannWindow(1024, dsp::HannWindowKind::denormalized);
  for (auto& w : window) w = std::sqrt(w);
  dsp::PackedRealFFT fft(1024);
  std::vector<float> frame(1024), re(512), im(512);
  std::vector<double> mean(512, 0.0);
  std::size_t blocks = 0;
  for (std::size_t start = 0; start + 1024 <= x.size(); start += 512, ++blocks) {
    for (std::size_t i = 0; i < 1024; ++i) frame[i] = x[start + i] * window[i];
    fft.forward(frame.data(), re.data(), im.data());
    for (std::size_t k = 0; k < 512; ++k) {
      mean[k] += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
    }
  }
  for (auto& m : mean) m /= static_cast<double>(blocks);
  return mean;
}

class BackgroundNoise : public ::testing::TestWithParam<ColourCase> {};

TEST_P(BackgroundNoise, NoiseFloorMatchesTheMeanPowerOfEveryBinAfterTheWarmUp) {
  // 15 s of noise, fed one hop per call: after call c the suppressor has run c blocks.
  constexpr std::size_t kBlocks = 1400;
  const auto x = noiseOf(GetParam(), (kBlocks + 1) * 512, 21);
  // Noise that gets quieter: the floor follows it down within half a window (its minimum over
  // the window under way, not only the last complete one), and matches it after a whole window.
  const std::size_t quieterFrom = GetParam().quieterBy > 0 ? kQuieterFrom : kBlocks + 1;
  const auto split = x.begin() + static_cast<std::ptrdiff_t>(std::min(quieterFrom * 512, x.size()));
  const auto meanBefore = meanBinPower({x.begin(), split});
  const auto meanAfter = GetParam().quieterBy > 0 ? meanBinPower({split, x.end()}) : meanBefore;
  // Bin 0 packs DC and Nyquist: two real terms, whose minimum spreads further than a complex
  // bin's when one of them dominates (DC in pink and brown noise).
  constexpr std::size_t kFirstBin = 1;
  SpectralSuppressor s;
  std::vector<float> hop(512);
  std::vector<double> averageError(512, 0.0);
  std::size_t measured = 0;
  for (std::size_t block = 0; block <= kBlocks; ++block) {
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(block * 512), 512, hop.begin());
    s.process(hop.data(), 512, 0.0f, false);
    if (block < 70) {
      for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(s.noiseFloor(k), 0.0f) << "block " << block;
      continue;
    }
    const auto& mean = block < quieterFrom ? meanBefore : meanAfter;
    double sum = 0;
    std::size_t within = 0;
    for (std::size_t k = kFirstBin; k < 512; ++k) {
      const double error = 10 * std::log10(s.noiseFloor(k) / mean[k]);
      sum += error;
      within += std::abs(error) <= 2.0;
    }
    if (block >= quieterFrom && block < quieterFrom + 70) {
      if (block >= quieterFrom + 35) {
        ASSERT_NEAR(sum / (512 - kFirstBin), 0.0, 2.0) << "block " << block << ", following the quieter noise";
      }
      continue;
    }
    // From the first complete window on: centred on the mean, most bins within 2 dB at any time.
    for (std::size_t k = kFirstBin; k < 512; ++k) averageError[k] += 10 * std::log10(s.noiseFloor(k) / mean[k]);
    ++measured;
    ASSERT_NEAR(sum / (512 - kFirstBin), 0.0, 1.0) << "block " << block;
    ASSERT_GE(within, (512 - kFirstBin) * 8 / 10) << "block " << block;
  }
  // Over time every bin's estimate centres within 2 dB of its mean power.
  for (std::size_t k = kFirstBin; k < 512; ++k) EXPECT_NEAR(averageError[k] / measured, 0.0, 2.0) << "bin " << k;
}

TEST_P(BackgroundNoise, AloneAtMinus40dBFSComesOutAtLeast12dBQuieterAtStrength085) {
  const auto x = noiseOf(GetParam(), 10 * 48000, 22);
  const auto y = runFresh(x, 0.85f, false);
  // From the second window on (140 blocks), input and output lined up by the latency.
  double in = 0, out = 0;
  for (std::size_t t = 140 * 512; t + 2048 < x.size(); ++t) {
    in += static_cast<double>(x[t]) * x[t];
    out += static_cast<double>(y[t + 2048]) * y[t + 2048];
  }
  EXPECT_GE(10 * std::log10(in / out), 12.0);
}

INSTANTIATE_TEST_SUITE_P(Colours, BackgroundNoise, kColours, [](const auto& info) { return std::string(info.param.name); });

// --- Speech ---------------------------------------------------------------------------------------

// The level of the speech frames (20 ms frames within 10 dB of the take's mean power, so not the
// pauses) that the reduction works on, from the first complete window on: out against in within
// 1 dB at each strength.
void expectSpeechKeepsItsLevel(const std::vector<float>& voice, std::initializer_list<float> strengths) {
  double mean = 0;
  for (float v : voice) mean += static_cast<double>(v) * v;
  mean /= static_cast<double>(voice.size());
  for (float strength : strengths) {
    const auto y = runFresh(voice, strength, false);
    double in = 0, out = 0;
    std::size_t frames = 0;
    for (std::size_t t = 71 * 512; t + 960 + 2048 <= voice.size(); t += 960) {
      double frameIn = 0, frameOut = 0;
      for (std::size_t i = t; i < t + 960; ++i) {
        frameIn += static_cast<double>(voice[i]) * voice[i];
        frameOut += static_cast<double>(y[i + 2048]) * y[i + 2048];
      }
      if (frameIn < 960 * mean / 10) continue;
      in += frameIn;
      out += frameOut;
      ++frames;
    }
    ASSERT_GT(frames, 100u);
    EXPECT_NEAR(10 * std::log10(out / in), 0.0, 1.0) << "strength " << strength;
  }
}

TEST(SpectralSuppressor, CleanSpeechKeepsItsLevel) {
  // Nine talkers read one after another with no noise to learn (the pauses between them are
  // digital silence, which the floor skips): every minimum comes from the speech itself.
  const auto path = std::filesystem::path(ORVELLA_AUDIO_DIR) / "long" / "clean_9utt.wav";
  const auto clean = readWav(path);
  if (!clean || clean->channels.empty()) ORVELLA_SHARED_FIXTURE_MISSING("clean speech not found at " << path);
  expectSpeechKeepsItsLevel(clean->channels[0], {0.35f, 0.6f, 0.85f, 1.0f});
}

TEST(SpectralSuppressor, GeneratedVoiceKeepsItsLevel) {
  // The program's stand-in voice: one vowel on one pitch, in syllables over a room's noise floor
  // and hum, 1.8 s of it and 0.6 s of pause in turn. A held monotone looks much like steady noise
  // to a minimum over 0.75 to 1.5 s, so from strength 0.85 on the last syllables of each stretch
  // lose more (1.0 dB in all at 0.85); real speech keeps its level at every strength (above).
  auto source = GeneratedSignalSource::syntheticVoice(48000);
  std::vector<float> voice(12 * 48000);
  AudioBufferList list;
  list.numberBuffers = 1;
  list.buffers[0] = AudioBuffer{1, static_cast<std::uint32_t>(voice.size() * 4), voice.data()};
  source->render(list, static_cast<std::uint32_t>(voice.size()));
  expectSpeechKeepsItsLevel(voice, {0.35f, 0.6f});
}

TEST(SpectralSuppressor, NonFiniteInputSamplesAreTakenAsZero) {
  auto clean = noise(40000, 0.05f, 5);
  addSine(clean, 700, 0.2f);
  clean[9000] += 0.9f;  // a click, so the detector's state is exercised too
  auto dirty = clean;
  const float inf = std::numeric_limits<float>::infinity();
  for (auto [pos, v] : {std::pair{3000u, std::nanf("")}, {3001u, inf}, {17000u, -inf}, {28000u, std::nanf("")}}) {
    dirty[pos] = v;
    clean[pos] = 0.0f;
  }
  SpectralSuppressor a, b;
  const auto ya = run(a, dirty, 1.0f, true);
  const auto yb = run(b, clean, 1.0f, true);
  EXPECT_EQ(ya, yb);
  EXPECT_TRUE(std::all_of(ya.begin(), ya.end(), [](float v) { return std::isfinite(v); }));
  EXPECT_EQ(a.stats(), b.stats());
}

TEST(SpectralSuppressor, ResetStartsOverWithPrimingAndWarmUp) {
  SpectralSuppressor s;
  // 21 hops run 20 blocks: the first 10 active blocks only count down the warm-up.
  run(s, noise(21 * 512, 0.1f, 6), 0.0f, true);
  EXPECT_EQ(s.stats().blocks, 10);

  s.reset();
  s.resetStats();
  const auto y = run(s, noise(12 * 512, 0.1f, 7), 0.0f, true);
  EXPECT_EQ(s.stats().blocks, 1);  // 11 blocks, 10 of them warm-up again
  for (std::size_t t = 0; t < 2048; ++t) ASSERT_EQ(y[t], 0.0f) << t;
}

// --- Click suppressor ---------------------------------------------------------------------------

// A quiet steady background, a whole number of hops long: white noise at about -60 dBFS, and a
// steady low tone when asked for.
std::vector<float> background(float toneAmplitude = 0.0f) {
  auto x = noise(94 * 512, 0.002f, 11);
  if (toneAmplitude > 0.0f) addSine(x, 200, toneAmplitude);
  return x;
}

struct ClickCase {
  const char* name;
  float steadyTone;  // amplitude of a 200 Hz tone under the event, 0 for none
  void (*add)(std::vector<float>&);
  std::int64_t fires, sustainHolds, disarmedHits;
  // The last input hop whose output the duck changed (-1: nothing ducked). Blocks 39 and 40 hold
  // the first event; a 2-block duck changes hops 39...41, a 3-block duck hops 39...42.
  int lastDuckedHop;
  friend void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }
};

void addBroadbandClick(std::vector<float>& x) {
  for (int i = 0; i < 3; ++i) x[40 * 512 + 256 + i] += (i == 1 ? -0.8f : 0.8f);
}

void addDeskThump(std::vector<float>& x) {
  // A low knock with a small tick at its start, early in hop 40 so that block 39 holds nearly all
  // of it: little high-band flux for its energy (tilt far below 0.25), and the next block's
  // low band has dropped below 0.7 of it.
  const std::size_t at = 40 * 512 + 32;
  x[at] += 0.2f;
  for (std::size_t t = 0; t < 600; ++t) {
    const double env = std::exp(-static_cast<double>(t) / 120.0);
    x[at + t] += static_cast<float>(0.8 * env * std::sin(2 * std::numbers::pi * 120.0 * t / 48000.0));
  }
}

void addSustainedOnset(std::vector<float>& x) {
  // A note that starts and goes on: a strong low tone with a weaker high partial. The envelope
  // follows at 0.3 per block, so the onset's first two blocks both jump; both are held.
  addSine(x, 400, 0.3f, 40 * 512 + 200);
  addSine(x, 4000, 0.03f, 40 * 512 + 200);
}

void addClickDuringDuck(std::vector<float>& x) {
  // A click early in hop 40 (mostly seen by block 39), and a louder one early in hop 41 that block
  // 40 sees at full weight: block 40 jumps while the duck of block 39 disarms the detector.
  x[40 * 512 + 32] += 0.4f;
  x[41 * 512 + 32] += 0.9f;
  // Much later, with the detector re-armed, a third click fires again.
  x[70 * 512 + 256] += 0.8f;
}

class ClickFixtures : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickFixtures, DetectorDecidesAndDucksAsExpected) {
  const ClickCase& c = GetParam();
  const auto steady = background(c.steadyTone);
  auto x = steady;
  c.add(x);
  SpectralSuppressor s;
  const auto y = run(s, x, 0.0f, true);
  const auto reference = runFresh(x, 0.0f, false);
  const auto base = runFresh(steady, 0.0f, false);
  EXPECT_EQ(s.stats().fires, c.fires);
  EXPECT_EQ(s.stats().sustainHolds, c.sustainHolds);
  EXPECT_EQ(s.stats().disarmedHits, c.disarmedHits);
  auto hop = [](const std::vector<float>& v, int h) {
    return std::vector<float>(v.begin() + 2048 + h * 512, v.begin() + 2048 + (h + 1) * 512);
  };
  // Untouched before the event and after the duck (up to hop 60, before any later event).
  for (int h = 0; h < 39; ++h) EXPECT_EQ(hop(y, h), hop(reference, h)) << "hop " << h;
  for (int h = std::max(39, c.lastDuckedHop + 1); h < 60; ++h) EXPECT_EQ(hop(y, h), hop(reference, h)) << "hop " << h;
  if (c.lastDuckedHop >= 0) {
    EXPECT_NE(hop(y, c.lastDuckedHop), hop(reference, c.lastDuckedHop));
    // The event lost most of its energy; the steady sound under it stays.
    double residual = 0, event = 0;
    for (std::size_t i = 2048 + 39 * 512; i < 2048 + (c.lastDuckedHop + 1) * 512u; ++i) {
      residual += std::pow(static_cast<double>(y[i]) - base[i], 2);
      event += std::pow(static_cast<double>(reference[i]) - base[i], 2);
    }
    EXPECT_LT(residual, 0.1 * event);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClickFixtures,
    ::testing::Values(
        ClickCase{"BroadbandClickFiresWithATwoBlockDuck", 0, addBroadbandClick, 1, 0, 0, 41},
        // The tone keeps the low band level, so only the click's tilt can fire.
        ClickCase{"ClickOverASteadyToneFiresOnItsTilt", 0.1f, addBroadbandClick, 1, 0, 0, 41},
        ClickCase{"DeskThumpFiresOnItsLookAheadDropWithAThreeBlockDuck", 0, addDeskThump, 1, 0, 0, 42},
        ClickCase{"OnsetOfSustainedSoundIsHeld", 0, addSustainedOnset, 0, 2, 0, -1},
        ClickCase{"HitWhileDisarmedDoesNotFireOrExtendTheDuck", 0, addClickDuringDuck, 2, 0, 1, 41}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpectralSuppressor, DuckRunsToItsEndWhenClicksAreSwitchedOff) {
  auto x = background();
  addBroadbandClick(x);
  // Calls of one hop; find the call that starts the duck.
  SpectralSuppressor probe;
  std::size_t fireCall = 0;
  for (std::size_t call = 0; call * 512 < x.size(); ++call) {
    std::vector<float> hop(x.begin() + call * 512, x.begin() + (call + 1) * 512);
    probe.process(hop.data(), 512, 0.0f, true);
    if (probe.stats().fires == 1) {
      fireCall = call;
      break;
    }
  }
  ASSERT_GT(fireCall, 0u);

  const auto allOn = runFresh(x, 0.0f, true);
  const auto reference = runFresh(x, 0.0f, false);
  SpectralSuppressor s;
  std::vector<float> y = x;
  for (std::size_t call = 0; call * 512 < y.size(); ++call) s.process(y.data() + call * 512, 512, 0.0f, call <= fireCall);
  EXPECT_EQ(y, allOn);
  // The duck's second block is emitted after the switch, and it does change the output.
  const std::size_t afterSwitch = (fireCall + 1) * 512;
  EXPECT_FALSE(std::equal(y.begin() + afterSwitch, y.end(), reference.begin() + afterSwitch));
}

TEST(ClickSuppressorStats, MergeAddsCountersAndKeepsTheStrictlyLargestJump) {
  ClickSuppressorStats total{1, 2, 3, 4, 5.0f, 0.5f};
  total.merge({10, 20, 30, 40, 5.0f, 9.0f});  // equal jump: the target keeps its tilt
  EXPECT_EQ(total, (ClickSuppressorStats{11, 22, 33, 44, 5.0f, 0.5f}));
  total.merge({0, 0, 0, 0, 6.0f, 2.0f});
  EXPECT_EQ(total.maxJumpRatio, 6.0f);
  EXPECT_EQ(total.tiltAtMaxJump, 2.0f);
  total.merge({});
  EXPECT_EQ(total, (ClickSuppressorStats{11, 22, 33, 44, 6.0f, 2.0f}));
}

}  // namespace
}  // namespace orvella
