// Cost of the classic noise chain (spectral suppressor with click suppression, noise gate) per
// second of 48 kHz stereo, beside two suppressors a user could pick instead, all on the same audio
// in the same run: speexdsp's preprocessor and WebRTC's noise suppressor. Each benchmark reports
// `rtf`, CPU seconds per second of audio; the summary after the table gives the chain's ratios
// to the peers.
//
//   build/release/bench/noise/noise_chain_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/RtfReporter.h"
#include "app/audio/NoiseChain.h"
#include "bench/noise/SpeexDenoiserPeer.h"
#include "bench/noise/WebRtcDenoiserPeer.h"
#include "platform/audio/buffers/WavFile.h"

namespace orvella::bench {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kQuantum = 512;  // the engine's render quantum
constexpr std::size_t kPeerFrame = 480;  // 10 ms, what both peers take
constexpr std::size_t kWhole = 7680;    // a multiple of both

// Noisy speech, the same in both channels (the capture's stereo pair); the long 5 dB train-noise
// file when present, else 20 s of synthetic voice-like tones in noise.
const std::vector<float>& benchAudio() {
  static const std::vector<float> audio = [] {
    const auto path = std::filesystem::path(ORVELLA_AUDIO_DIR) / "long" / "clean_9utt__train_fs157873__snrp05dB.wav";
    std::vector<float> x;
    if (auto wav = readWav(path); wav && !wav->channels.empty() && wav->sampleRate == kRate) {
      x = wav->channels[0];
    } else {
      std::fprintf(stderr, "noise bench: %s missing, using synthetic audio\n", path.c_str());
      std::mt19937 rng(1);
      std::normal_distribution<float> n(0.0f, 0.02f);
      x.resize(20 * kRate);
      for (std::size_t t = 0; t < x.size(); ++t) {
        const double s = static_cast<double>(t) / kRate;
        const double voiced = std::fmod(s, 1.0) < 0.6 ? 0.1 : 0.0;
        x[t] = n(rng) + static_cast<float>(voiced * (std::sin(2 * std::numbers::pi * 180 * s) + 0.5 * std::sin(2 * std::numbers::pi * 2300 * s)));
      }
    }
    x.resize(x.size() / kWhole * kWhole);
    return x;
  }();
  return audio;
}

double audioSeconds() { return static_cast<double>(benchAudio().size()) / kRate; }

void reportRealTimeFactor(benchmark::State& state) {
  // CPU seconds per second of audio.
  state.counters["rtf"] = benchmark::Counter(audioSeconds() * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ClassicNoiseChain(benchmark::State& state) {
  const auto& audio = benchAudio();
  NoiseChain chain;
  NoiseSettings s;
  s.reductionStrength = 0.6;
  s.clickSuppressionEnabled = true;
  s.gateEnabled = true;
  s.gateThresholdDB = -50;
  chain.setSettings(s);
  std::vector<float> left(kQuantum), right(kQuantum);
  AudioBufferList list;
  list.numberBuffers = 2;
  list.buffers[0] = AudioBuffer{1, kQuantum * 4, left.data()};
  list.buffers[1] = AudioBuffer{1, kQuantum * 4, right.data()};
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < audio.size(); pos += kQuantum) {
      std::copy_n(audio.data() + pos, kQuantum, left.data());
      std::copy_n(audio.data() + pos, kQuantum, right.data());
      chain.process(&list, kQuantum, kRate);
    }
    benchmark::DoNotOptimize(left.data());
  }
  reportRealTimeFactor(state);
}

template <typename Peer>
void runPeer(benchmark::State& state) {
  const auto& audio = benchAudio();
  Peer peer(2, kRate);
  std::vector<float> left(kPeerFrame), right(kPeerFrame);
  float* channels[] = {left.data(), right.data()};
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < audio.size(); pos += kPeerFrame) {
      std::copy_n(audio.data() + pos, kPeerFrame, left.data());
      std::copy_n(audio.data() + pos, kPeerFrame, right.data());
      peer.processFrame(channels);
    }
    benchmark::DoNotOptimize(left.data());
  }
  reportRealTimeFactor(state);
}

void BM_SpeexPreprocessDenoiser(benchmark::State& state) { runPeer<SpeexDenoiserPeer>(state); }
void BM_WebRtcNoiseSuppressor(benchmark::State& state) { runPeer<WebRtcDenoiserPeer>(state); }

BENCHMARK(BM_ClassicNoiseChain)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SpeexPreprocessDenoiser)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WebRtcNoiseSuppressor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The ratios between benchmarks of this run.
void printSummary(const RtfReporter& reporter) {
  const auto get = [&reporter](const char* name) { return reporter.rtf(name); };
  const double chain = get("BM_ClassicNoiseChain");
  const double speex = get("BM_SpeexPreprocessDenoiser");
  const double webrtc = get("BM_WebRtcNoiseSuppressor");
  if (chain <= 0 || speex <= 0 || webrtc <= 0) return;
  const double cheaper = std::min(speex, webrtc);
  std::printf("\nCPU per second of 48 kHz stereo (rtf; 0.005 = 0.5 %% of one core):\n");
  std::printf("  classic chain %.5f   speexdsp %.5f   webrtc ns %.5f\n", chain, speex, webrtc);
  std::printf("  chain / speexdsp = %.2f   chain / webrtc ns = %.2f   chain / cheaper peer = %.2f\n",
              chain / speex, chain / webrtc, chain / cheaper);
  std::printf("  goal rtf < 0.005: %s   goal chain <= 1.5 x cheaper peer: %s\n", chain < 0.005 ? "met" : "missed",
              chain <= 1.5 * cheaper ? "met" : "missed");
}

}  // namespace
}  // namespace orvella::bench

int main(int argc, char** argv) {
  return orvella::bench::runWithRtfSummary(argc, argv, orvella::bench::printSummary);
}
