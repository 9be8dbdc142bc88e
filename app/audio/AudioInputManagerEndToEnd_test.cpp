// A noisy recording played by a simulated microphone comes out of the simulated speakers cleaned
// by the whole chain, later by the delay that the chain and the capture ring add.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <vector>

#include "app/audio/AIDenoiserLoader.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/AudioPresets.h"
#include "platform/audio/buffers/WavFile.h"
#include "platform/testing/SharedFixtures.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Read speech with 0.25 s pauses, in train noise at 5 dB SNR, and the same speech alone.
const fs::path kAudio = ORVELLA_AUDIO_DIR;
const fs::path kNoisy = kAudio / "long" / "clean_9utt__train_fs157873__snrp05dB.wav";
const fs::path kClean = kAudio / "long" / "clean_9utt.wav";

constexpr std::size_t kRate = 48000;
// The suppressor's look-ahead, the capture ring's largest backlog and one capture buffer; the
// hum filter's phase moves the best match by a few samples either way.
constexpr std::int64_t kSuppressorLatency = 2048;
constexpr std::int64_t kRingLag = 2048;
constexpr std::int64_t kCaptureBuffer = 512;
constexpr std::int64_t kFilterPhase = 32;

// Mains hum as a badly grounded interface picks it up: 50 Hz and two harmonics, about −25 dBFS.
float hum(std::int64_t n) {
  const double t = static_cast<double>(n) / static_cast<double>(kRate);
  return static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 50 * t) +
                            0.03 * std::sin(2 * std::numbers::pi * 100 * t) +
                            0.02 * std::sin(2 * std::numbers::pi * 150 * t));
}

double dot(const float* a, const float* b, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}

// Ratio of the voice to everything else in `x`, the voice being the scaled reference that fits
// `x` best (dB).
double voiceToNoise(const float* x, const float* reference, std::size_t n) {
  const double g = dot(x, reference, n) / dot(reference, reference, n);
  double voice = 0, rest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = g * reference[i];
    voice += r * r;
    rest += (x[i] - r) * (x[i] - r);
  }
  return 10 * std::log10(voice / rest);
}

class EndToEndTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    noisyClip = readWav(kNoisy);
    cleanClip = readWav(kClean);
  }

  // A microphone that plays `take` once, then silence; speakers that keep what they play.
  std::shared_ptr<SimulatedAudioDevice> playThroughTheChain(const NoiseSettings& noise, const std::vector<float>& take) {
    addMic("Room Mic", GeneratedSignalSource::once(take));
    auto speakers = addSpeakers();
    speakers->keepReceived(take.size());

    auto& m = launch();
    m.setNoise(noise);
    loop.runUntilIdle();  // a voice-isolation model loads in the background
    m.setMonitorEnabled(true);
    openPanel();
    EXPECT_TRUE(processEngine());
    // Both devices start with the build, at the same moment of the virtual clock.
    loop.advanceSeconds(static_cast<double>(take.size()) / kRate + 0.1);
    return speakers;
  }

  // The delay at which the clean voice lines up best with what was heard from `start` on.
  std::int64_t delayOfTheVoice(const std::vector<float>& heard, std::size_t start, std::size_t window,
                               std::int64_t longest) const {
    const std::vector<float>& clean = cleanClip->channels[0];
    std::int64_t latency = -1;
    double best = 0;
    for (std::int64_t lag = 0; lag <= longest; ++lag) {
      const double c = dot(heard.data() + start, clean.data() + start - lag, window);
      if (c > best) {
        best = c;
        latency = lag;
      }
    }
    return latency;
  }

  std::optional<WavData> noisyClip;
  std::optional<WavData> cleanClip;
};

TEST_F(EndToEndTest, ANoisyVoiceComesOutOfTheSpeakersWithLessNoiseAfterTheChainsDelay) {
  if (!noisyClip || !cleanClip) ORVELLA_SHARED_FIXTURE_MISSING("test audio not found in " << kAudio << " (ORVELLA_AUDIO_DIR)");
  const std::size_t length = 9 * kRate / 2;
  ASSERT_GE(noisyClip->frames(), length);
  const std::vector<float>& clean = cleanClip->channels[0];
  std::vector<float> noisy(noisyClip->channels[0].begin(), noisyClip->channels[0].begin() + length);
  for (std::size_t n = 0; n < length; ++n) noisy[n] += hum(static_cast<std::int64_t>(n));

  const auto& strong = NoisePreset::builtIn()[3];  // gate, reduction 0.85, hum filter at 50 Hz
  ASSERT_EQ(strong.name, "Strong");
  const auto out = playThroughTheChain(strong.settings, noisy)->received()[0];
  ASSERT_EQ(out.size(), length);

  // Measured once the suppressor has learnt the noise floor (after about 1.5 s).
  const std::size_t start = 2 * kRate;
  const std::size_t window = 2 * kRate;
  const std::int64_t latency =
      delayOfTheVoice(out, start, window, kSuppressorLatency + kRingLag + kCaptureBuffer + kFilterPhase);
  EXPECT_GE(latency, kSuppressorLatency - kFilterPhase);
  EXPECT_LE(latency, kSuppressorLatency + kRingLag + kCaptureBuffer + kFilterPhase);
  const std::size_t from = start - static_cast<std::size_t>(latency);

  // In the pauses between sentences only noise is left: the hum filter and the suppressor take
  // most of it out, and what is left falls under the gate (the speakers play at the monitor
  // volume 0.9). The hum filter alone, with the gate held open by the noise, made about 9 dB.
  double noiseIn = 0, noiseOut = 0;
  int pauses = 0;
  for (std::size_t f = 0; f + 480 <= window; f += 480) {
    const float* voice = clean.data() + from + f;
    if (dot(voice, voice, 480) / 480 > 1e-6) continue;  // louder than −60 dBFS
    ++pauses;
    noiseIn += dot(noisy.data() + from + f, noisy.data() + from + f, 480);
    noiseOut += dot(out.data() + start + f, out.data() + start + f, 480) / (0.9 * 0.9);
  }
  ASSERT_GE(pauses, 20);
  const double noiseDrop = 10 * std::log10(noiseIn / noiseOut);
  const double before = voiceToNoise(noisy.data() + from, clean.data() + from, window);
  const double after = voiceToNoise(out.data() + start, clean.data() + from, window);
  std::printf("latency %lld samples; noise in the pauses down %.1f dB; voice to noise %.2f dB in, %.2f dB out\n",
              static_cast<long long>(latency), noiseDrop, before, after);
  EXPECT_GT(noiseDrop, 20.0);
  EXPECT_GT(after, before);
}

TEST_F(EndToEndTest, VoiceIsolationTakesTheNoiseOutOfTheVoiceItself) {
  if (!noisyClip || !cleanClip) ORVELLA_SHARED_FIXTURE_MISSING("test audio not found in " << kAudio << " (ORVELLA_AUDIO_DIR)");
  ASSERT_TRUE(AIDenoiserLoader::deepFilterDenoiser(1.0f)) << "the embedded voice-isolation model did not load";
  const std::vector<float> noisy(noisyClip->channels[0].begin(), noisyClip->channels[0].begin() + 8 * kRate / 5);
  const std::vector<float>& clean = cleanClip->channels[0];

  const auto& isolation = NoisePreset::builtIn()[4];
  ASSERT_EQ(isolation.name, "AI Isolation");
  const auto out = playThroughTheChain(isolation.settings, noisy)->received()[0];
  ASSERT_EQ(manager->aiDenoiserState(), AIDenoiserState::ready);

  // The isolation's own delay takes the suppressor's place; the ring and a capture buffer add to it.
  const std::size_t start = 3 * kRate / 4;
  const std::size_t window = 3 * kRate / 4;
  const std::int64_t latency = delayOfTheVoice(out, start, window, 8192);
  const std::size_t from = start - static_cast<std::size_t>(latency);
  const double before = voiceToNoise(noisy.data() + from, clean.data() + from, window);
  const double after = voiceToNoise(out.data() + start, clean.data() + from, window);
  std::printf("latency %lld samples; voice to noise %.2f dB in, %.2f dB out\n", static_cast<long long>(latency),
              before, after);
  EXPECT_GT(after, before + 3.0);
}

}  // namespace
}  // namespace orvella
