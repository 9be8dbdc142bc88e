// Measures how much the noise chain and its peers improve noisy speech: runs each contender over
// every file of noisy/ (its manifest pairs the file with its clean source and SNR) and prints the
// mean SI-SDR improvement per SNR and per noise. A measurement, not a pass/fail test.
//
//   build/release/bench/noise/noise_quality [audio folder]     (default: the configured test audio)
//
// A contender is a name and a function from noisy mono samples to processed samples; its fixed
// delay is found by cross-correlation with the input, so any latency is fine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio/AIDenoiserLoader.h"
#include "app/audio/NoiseChain.h"
#include "bench/noise/SpeexDenoiserPeer.h"
#include "bench/noise/WebRtcDenoiserPeer.h"
#include "platform/audio/buffers/WavFile.h"
#include "platform/dsp/PackedRealFFT.h"

namespace orvella::bench {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kMaxDelay = 4800;  // 100 ms

struct Contender {
  std::string name;
  std::function<std::vector<float>(const std::vector<float>&)> process;
};

// With `isolation` the chain runs voice isolation (a fresh DeepFilterNet 3 denoiser) instead of
// its spectral suppressor.
std::vector<float> runChain(const std::vector<float>& x, double strength, double gateDB, bool isolation = false) {
  NoiseChain chain;
  NoiseSettings s;
  s.reductionStrength = strength;
  s.clickSuppressionEnabled = true;
  s.gateEnabled = true;
  s.gateThresholdDB = gateDB;
  s.aiDenoiseEnabled = isolation;
  chain.setSettings(s);
  if (isolation) chain.setAIDenoiser(AIDenoiserLoader::deepFilterDenoiser(static_cast<float>(strength)));
  std::vector<float> y = x;
  for (std::size_t pos = 0; pos < y.size(); pos += 512) {
    AudioBufferList list;
    list.numberBuffers = 1;
    const std::size_t n = std::min<std::size_t>(512, y.size() - pos);
    list.buffers[0] = AudioBuffer{1, static_cast<std::uint32_t>(n * 4), y.data() + pos};
    chain.process(&list, static_cast<std::int64_t>(n), kRate);
  }
  return y;
}

template <typename Peer>
std::vector<float> runPeer(const std::vector<float>& x) {
  Peer peer(1, kRate);
  const std::size_t frame = peer.frameSize();
  std::vector<float> y = x;
  y.resize((x.size() + frame - 1) / frame * frame, 0.0f);
  for (std::size_t pos = 0; pos < y.size(); pos += frame) {
    float* ch[] = {y.data() + pos};
    peer.processFrame(ch);
  }
  y.resize(x.size());
  return y;
}

// The lag 0...kMaxDelay at which y best matches x (circular cross-correlation over a padded FFT).
std::size_t delayOf(const std::vector<float>& x, const std::vector<float>& y) {
  std::size_t n = 2;
  while (n < 2 * x.size()) n *= 2;
  dsp::PackedRealFFT fft(n);
  std::vector<float> xp(n, 0.0f), yp(n, 0.0f), xr(n / 2), xi(n / 2), yr(n / 2), yi(n / 2), r(n);
  std::copy(x.begin(), x.end(), xp.begin());
  std::copy(y.begin(), y.end(), yp.begin());
  fft.forward(xp.data(), xr.data(), xi.data());
  fft.forward(yp.data(), yr.data(), yi.data());
  // conj(X) Y; bin 0 packs the real DC and Nyquist products.
  std::vector<float> cr(n / 2), ci(n / 2);
  cr[0] = xr[0] * yr[0];
  ci[0] = xi[0] * yi[0];
  for (std::size_t k = 1; k < n / 2; ++k) {
    cr[k] = xr[k] * yr[k] + xi[k] * yi[k];
    ci[k] = xr[k] * yi[k] - xi[k] * yr[k];
  }
  fft.inverse(cr.data(), ci.data(), r.data());
  std::size_t best = 0;
  for (std::size_t lag = 1; lag <= kMaxDelay && lag < n; ++lag) {
    if (r[lag] > r[best]) best = lag;
  }
  return best;
}

// Scale-invariant signal-to-distortion ratio of `estimate` against `reference`, in dB.
double siSdr(const float* estimate, const float* reference, std::size_t n) {
  double meanE = 0, meanR = 0;
  for (std::size_t i = 0; i < n; ++i) {
    meanE += estimate[i];
    meanR += reference[i];
  }
  meanE /= static_cast<double>(n);
  meanR /= static_cast<double>(n);
  double dot = 0, refEnergy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += (estimate[i] - meanE) * (reference[i] - meanR);
    refEnergy += (reference[i] - meanR) * (reference[i] - meanR);
  }
  const double a = dot / std::max(refEnergy, 1e-20);
  double target = 0, error = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = a * (reference[i] - meanR);
    const double e = (estimate[i] - meanE) - t;
    target += t * t;
    error += e * e;
  }
  return 10.0 * std::log10(std::max(target, 1e-20) / std::max(error, 1e-20));
}

struct Row {
  std::string noisy, clean, noise;
  int snr = 0;
};

std::vector<Row> readManifest(const std::filesystem::path& csv) {
  std::ifstream in(csv);
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header: noisy_file,clean_file,noise_file,snr_db,...
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
    if (f.size() < 4) continue;
    const auto noise = std::filesystem::path(f[2]).stem().string();
    rows.push_back(Row{f[0], f[1], noise.substr(0, noise.find('_')), static_cast<int>(std::lround(std::stod(f[3])))});
  }
  return rows;
}

int run(const std::filesystem::path& audioDir) {
  const auto rows = readManifest(audioDir / "noisy" / "manifest.csv");
  if (rows.empty()) {
    std::fprintf(stderr, "noise_quality: no manifest at %s\n", (audioDir / "noisy" / "manifest.csv").c_str());
    return 1;
  }
  std::vector<Contender> contenders = {
      {"chain 0.6", [](const auto& x) { return runChain(x, 0.6, -50); }},
      {"chain 0.85", [](const auto& x) { return runChain(x, 0.85, -44); }},
      {"speexdsp", [](const auto& x) { return runPeer<SpeexDenoiserPeer>(x); }},
      {"webrtc ns", [](const auto& x) { return runPeer<WebRtcDenoiserPeer>(x); }},
  };
  const bool isolation = AIDenoiserLoader::deepFilterDenoiser(1.0f) != nullptr;
  if (isolation) {
    contenders.push_back({"isolation 0.6", [](const auto& x) { return runChain(x, 0.6, -50, true); }});
    contenders.push_back({"isolation 0.2", [](const auto& x) { return runChain(x, 0.2, -50, true); }});
  } else {
    std::fprintf(stderr, "noise_quality: no voice-isolation model was embedded; its columns are left out\n");
  }

  // Sums of (input SI-SDR, improvement per contender) by SNR and by noise.
  struct Sum {
    int count = 0;
    double input = 0;
    std::vector<double> gain;
  };
  std::map<int, Sum> bySnr;
  std::map<std::string, Sum> byNoise;
  for (const Row& row : rows) {
    const auto noisy = readWav(audioDir / "noisy" / row.noisy);
    const auto clean = readWav(audioDir / row.clean);
    if (!noisy || !clean || noisy->channels.empty() || clean->channels.empty()) {
      std::fprintf(stderr, "noise_quality: skipping %s (unreadable)\n", row.noisy.c_str());
      continue;
    }
    const auto& x = noisy->channels[0];
    const auto& s = clean->channels[0];
    const std::size_t n = std::min(x.size(), s.size());
    const double inputScore = siSdr(x.data(), s.data(), n);
    std::vector<double> gains;
    for (const auto& c : contenders) {
      const auto y = c.process(x);
      const std::size_t d = delayOf(x, y);
      // Output and input scored over the same stretch of speech.
      gains.push_back(siSdr(y.data() + d, s.data(), n - d) - siSdr(x.data(), s.data(), n - d));
    }
    for (Sum* sum : {&bySnr[row.snr], &byNoise[row.noise]}) {
      if (sum->gain.empty()) sum->gain.assign(contenders.size(), 0.0);
      sum->count += 1;
      sum->input += inputScore;
      for (std::size_t i = 0; i < gains.size(); ++i) sum->gain[i] += gains[i];
    }
    std::fprintf(stderr, ".");
  }
  std::fprintf(stderr, "\n");

  auto printTable = [&](const char* title, const auto& sums, auto label) {
    std::printf("\n%s\n%-12s %6s %9s", title, "", "files", "input");
    for (const auto& c : contenders) std::printf(" %11s", c.name.c_str());
    std::printf("\n");
    for (const auto& [key, sum] : sums) {
      std::printf("%-12s %6d %9.2f", label(key).c_str(), sum.count, sum.input / sum.count);
      for (double g : sum.gain) std::printf(" %+11.2f", g / sum.count);
      std::printf("\n");
    }
  };
  std::printf("SI-SDR of the noisy input and its mean improvement by each contender, in dB\n");
  std::printf("(chain: spectral reduction at that strength with click suppression and the gate;\n"
              " isolation: the chain with voice isolation at that strength, i.e. a limit of 100 x strength dB)\n");
  printTable("by SNR", bySnr, [](int snr) { return std::to_string(snr) + " dB"; });
  printTable("by noise", byNoise, [](const std::string& noise) { return noise; });
  return 0;
}

}  // namespace
}  // namespace orvella::bench

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ORVELLA_AUDIO_DIR;
  return orvella::bench::run(dir);
}
