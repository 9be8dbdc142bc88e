// A noisy recording played by a simulated microphone comes out of the simulated speakers cleaned
// by the whole chain, later by the delay that the chain and the capture ring add.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/AudioPresets.h"
#include "platform/audio/WavFile.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Read speech with 0.25 s pauses, in train noise at 5 dB SNR, and the same speech alone.
const fs::path kAudio = ORVELLA_AUDIO_DIR;
const fs::path kNoisy = kAudio / "long" / "clean_9utt__train_fs157873__snrp05dB.wav";
const fs::path kClean = kAudio / "long" / "clean_9utt.wav";

constexpr std::int64_t kRate = 48000;
// The suppressor's look-ahead, the capture ring's largest backlog and one capture buffer; the
// hum filter's phase moves the best match by a few samples either way.
constexpr std::int64_t kSuppressorLatency = 2048;
constexpr std::int64_t kRingLag = 2048;
constexpr std::int64_t kCaptureBuffer = 512;
constexpr std::int64_t kFilterPhase = 32;

// Mains hum as a badly grounded interface picks it up: 50 Hz and two harmonics, about −25 dBFS.
float hum(std::int64_t n) {
  const double t = static_cast<double>(n) / kRate;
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

using EndToEndTest = AudioManagerTest;

TEST_F(EndToEndTest, ANoisyVoiceComesOutOfTheSpeakersWithLessNoiseAfterTheChainsDelay) {
  auto noisyClip = readWav(kNoisy);
  auto cleanClip = readWav(kClean);
  if (!noisyClip || !cleanClip) GTEST_SKIP() << "test audio not found in " << kAudio << " (ORVELLA_AUDIO_DIR)";
  const std::int64_t length = 6 * kRate;
  ASSERT_GE(static_cast<std::int64_t>(noisyClip->frames()), length);
  const std::vector<float>& clean = cleanClip->channels[0];
  std::vector<float> noisy(noisyClip->channels[0].begin(), noisyClip->channels[0].begin() + length);
  for (std::int64_t n = 0; n < length; ++n) noisy[n] += hum(n);

  SimulatedDeviceConfig micConfig;
  micConfig.name = "Room Mic";
  micConfig.uid = "RoomMic_UID";
  micConfig.inputChannels = 1;
  micConfig.source = std::make_shared<GeneratedSignalSource>([&](std::int64_t first, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = first + i < length ? noisy[first + i] : 0.0f;
  });
  sim.addDevice(micConfig);
  auto speakers = addSpeakers();
  speakers->keepReceived(static_cast<std::size_t>(length));

  auto& m = launch();
  const auto& strong = NoisePreset::builtIn()[3];  // gate, reduction 0.85, hum filter at 50 Hz
  ASSERT_EQ(strong.name, "Strong");
  m.setNoise(strong.settings);
  m.setMonitorEnabled(true);
  openPanel();
  ASSERT_TRUE(processEngine());
  // Both devices start with the build, at the same moment of the virtual clock.
  loop.advanceSeconds(static_cast<double>(length) / kRate + 0.1);
  const auto out = speakers->received()[0];
  ASSERT_EQ(out.size(), static_cast<std::size_t>(length));

  // Measured once the suppressor has learnt the noise floor (after about 1.5 s).
  const std::size_t start = 2 * kRate;
  const std::size_t window = 3 * kRate;

  // The delay: where the clean voice lines up best with what was heard.
  std::int64_t latency = -1;
  double best = 0;
  for (std::int64_t lag = 0; lag <= kSuppressorLatency + kRingLag + kCaptureBuffer + kFilterPhase; ++lag) {
    const double c = dot(out.data() + start, clean.data() + start - lag, window);
    if (c > best) {
      best = c;
      latency = lag;
    }
  }
  EXPECT_GE(latency, kSuppressorLatency - kFilterPhase);
  EXPECT_LE(latency, kSuppressorLatency + kRingLag + kCaptureBuffer + kFilterPhase);
  const std::size_t from = start - static_cast<std::size_t>(latency);

  // In the pauses between sentences only noise is left: the hum filter and the suppressor take
  // most of it out (the speakers play at the monitor volume 0.9).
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
  EXPECT_GT(noiseDrop, 6.0);
  EXPECT_GT(after, before);
}

}  // namespace
}  // namespace orvella
