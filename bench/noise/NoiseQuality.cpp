// Measures how much the noise chain, the program's engine and their peers improve noisy speech:
// runs each contender over every file the manifest lists (it pairs the file with its clean source
// and SNR) and prints, per SNR and per noise, the mean SI-SDR improvement, the log-spectral
// distance over speech frames and the noise left in the speech pauses; then what each contender
// takes out of noise alone. A measurement, not a pass/fail test.
//
//   build/release/bench/noise/noise_quality [audio folder]     (default: the configured test audio)
//
// The manifest is manifest.csv at the folder's root or in its noisy/ folder; noisy files lie
// beside it, clean files are named relative to the audio folder. A contender is a name and a
// function from noisy mono samples to processed samples; its fixed delay is found by
// cross-correlation with the input, so any latency is fine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio/AIDenoiserLoader.h"
#include "app/audio/AudioPresets.h"
#include "app/audio/NoiseChain.h"
#include "app/audio/NoiseTestSignals.h"
#include "bench/noise/EngineRecorder.h"
#include "bench/noise/QualityMeasures.h"
#include "bench/noise/SpeexDenoiserPeer.h"
#include "bench/noise/WebRtcDenoiserPeer.h"
#include "platform/audio/buffers/WavFile.h"

namespace orvella::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr std::size_t kMaxDelay = 4800;  // 100 ms: the engine's suppressor, ring and capture buffer fit
// Noises that hold still for seconds; the chain's steady-noise reduction is meant for them.
const std::set<std::string> kSteadyNoises = {"train", "3dprinter", "fan", "white", "pink", "brown"};

struct Contender {
  std::string name;
  std::function<std::vector<float>(const std::vector<float>&)> process;
  double outputGain = 1.0;  // a fixed gain of the contender's output path, taken back out for noise alone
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

const NoiseSettings& preset(const std::string& id) {
  for (const auto& p : NoisePreset::builtIn()) {
    if (p.id == id) return p.settings;
  }
  std::fprintf(stderr, "noise_quality: no built-in noise preset \"%s\"\n", id.c_str());
  std::abort();
}

struct Row {
  fs::path noisy, clean;
  std::string noise;
  int snr = 0;
  bool longTake = false;  // from long/: reported on its own row
};

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
  return f;
}

// The manifest at the folder's root, else in noisy/. Noisy files are looked up beside it, clean
// files in the audio folder (then beside the manifest).
std::vector<Row> readManifest(const fs::path& audioDir, const fs::path& manifestPath) {
  std::ifstream in(manifestPath);
  std::vector<Row> rows;
  std::string line;
  if (!std::getline(in, line)) return rows;
  const auto header = splitCsv(line);
  auto column = [&header](const char* name, std::size_t fallback) {
    const auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? fallback : static_cast<std::size_t>(it - header.begin());
  };
  const std::size_t noisyCol = column("noisy_file", 0), cleanCol = column("clean_file", 1),
                    noiseCol = column("noise_file", 2), snrCol = column("snr_db", 3);
  const fs::path manifestDir = manifestPath.parent_path();
  auto locate = [](const fs::path& first, const fs::path& second) { return fs::exists(first) ? first : second; };
  while (std::getline(in, line)) {
    const auto f = splitCsv(line);
    if (f.size() <= std::max({noisyCol, cleanCol, noiseCol, snrCol})) continue;
    const auto noise = fs::path(f[noiseCol]).stem().string();
    rows.push_back(Row{locate(manifestDir / f[noisyCol], audioDir / f[noisyCol]),
                       locate(audioDir / f[cleanCol], manifestDir / f[cleanCol]), noise.substr(0, noise.find('_')),
                       static_cast<int>(std::lround(std::stod(f[snrCol]))), false});
  }
  return rows;
}

// One file's scores: the input's, and per contender.
struct Scores {
  double siSdr = 0;  // input: SI-SDR; contender: its improvement
  double lsd = 0;    // log-spectral distance over speech frames
  // Level-matched energy in the pauses of the speech: the input's and the output's over the same
  // stretch (a contender's delay shortens it), and how many pause frames that stretch holds.
  double pauseIn = 0, pauseOut = 0;
  std::size_t pauses = 0;
};

struct FileResult {
  int snr;
  std::string noise;
  bool longTake;
  Scores input;
  std::vector<Scores> out;
};

// Sums over a group of files; the pause energies are summed before their ratio is taken, so a
// file without pauses weighs nothing there.
struct Group {
  int files = 0;
  Scores input;
  std::vector<Scores> out;
  void add(const FileResult& r) {
    if (out.empty()) out.assign(r.out.size(), Scores{});
    ++files;
    auto accumulate = [](Scores& sum, const Scores& s) {
      sum.siSdr += s.siSdr;
      sum.lsd += s.lsd;
      sum.pauseIn += s.pauseIn;
      sum.pauseOut += s.pauseOut;
      sum.pauses += s.pauses;
    };
    accumulate(input, r.input);
    for (std::size_t i = 0; i < r.out.size(); ++i) accumulate(out[i], r.out[i]);
  }
};

// White, pink and brown noise at an RMS of `rms`, and every file of the folder's noise/ at that
// RMS, each `seconds` long (files are looped).
std::vector<std::pair<std::string, std::vector<float>>> noisesAlone(const fs::path& audioDir, double rms,
                                                                     double seconds) {
  using testsignals::NoiseColour;
  const std::size_t n = static_cast<std::size_t>(seconds * kRate);
  auto scaled = [rms](const std::vector<float>& x) {
    double p = 0;
    for (float v : x) p += static_cast<double>(v) * v;
    const double g = rms / std::sqrt(p / static_cast<double>(x.size()));
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = static_cast<float>(g * x[i]);
    return y;
  };
  std::vector<std::pair<std::string, std::vector<float>>> noises = {
      {"white", testsignals::colouredNoise(n, NoiseColour::white, rms, 7)},
      {"pink", testsignals::colouredNoise(n, NoiseColour::pink, rms, 7)},
      {"brown", testsignals::colouredNoise(n, NoiseColour::brown, rms, 7)}};
  std::vector<fs::path> files;
  if (std::error_code e; fs::is_directory(audioDir / "noise", e)) {
    for (const auto& entry : fs::directory_iterator(audioDir / "noise")) {
      if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const auto wav = readWav(file);
    if (!wav || wav->channels.empty() || wav->frames() == 0 || wav->sampleRate != kRate) continue;
    std::vector<float> looped(n);
    for (std::size_t t = 0; t < n; ++t) looped[t] = wav->channels[0][t % wav->frames()];
    const auto stem = file.stem().string();
    noises.emplace_back(stem.substr(0, stem.find('_')), scaled(looped));
  }
  return noises;
}

int run(const fs::path& audioDir) {
  fs::path manifestPath = audioDir / "manifest.csv";
  if (!fs::exists(manifestPath)) manifestPath = audioDir / "noisy" / "manifest.csv";
  auto rows = readManifest(audioDir, manifestPath);
  if (rows.empty()) {
    std::fprintf(stderr, "noise_quality: no manifest.csv in %s or %s\n", audioDir.c_str(),
                 (audioDir / "noisy").c_str());
    return 1;
  }
  EngineRecorder engine;
  std::vector<Contender> contenders = {
      {"chain 0.6", [](const auto& x) { return runChain(x, 0.6, -50); }},
      {"chain 0.85", [](const auto& x) { return runChain(x, 0.85, -44); }},
      {"speexdsp", [](const auto& x) { return runPeer<SpeexDenoiserPeer>(x); }},
      {"webrtc ns", [](const auto& x) { return runPeer<WebRtcDenoiserPeer>(x); }},
      {"eng Balanced", [&engine](const auto& x) { return engine.record(preset("balanced"), x); },
       1.0 / EngineRecorder::kMonitorVolume},
      {"eng Strong", [&engine](const auto& x) { return engine.record(preset("strong"), x); },
       1.0 / EngineRecorder::kMonitorVolume},
  };
  const bool isolation = AIDenoiserLoader::deepFilterDenoiser(1.0f) != nullptr;
  if (isolation) {
    contenders.push_back({"isolation 0.6", [](const auto& x) { return runChain(x, 0.6, -50, true); }});
    contenders.push_back({"isolation 0.2", [](const auto& x) { return runChain(x, 0.2, -50, true); }});
  } else {
    std::fprintf(stderr, "noise_quality: no voice-isolation model was embedded; its columns are left out\n");
  }
  std::fprintf(stderr, "noise_quality: %zu files from %s\n", rows.size(), manifestPath.c_str());
  // A long take (speech with pauses, for trackers that need time to adapt) gets rows of its own.
  if (const auto longManifest = audioDir / "long" / "manifest.csv"; fs::exists(longManifest)) {
    for (Row row : readManifest(audioDir, longManifest)) {
      row.longTake = true;
      rows.push_back(row);
    }
  }

  std::vector<FileResult> results;
  for (const Row& row : rows) {
    const auto noisy = readWav(row.noisy);
    const auto clean = readWav(row.clean);
    if (!noisy || !clean || noisy->channels.empty() || clean->channels.empty()) {
      std::fprintf(stderr, "noise_quality: skipping %s (unreadable)\n", row.noisy.c_str());
      continue;
    }
    const auto& x = noisy->channels[0];
    const auto& s = clean->channels[0];
    const std::size_t n = std::min(x.size(), s.size());
    FileResult r{row.snr, row.noise, row.longTake, {}, {}};
    const auto inputMatch = spectralMatch(x.data(), s.data(), n);
    const auto inputPause = pausePower(x.data(), inputMatch.levelGain, s.data(), n);
    r.input = {siSdr(x.data(), s.data(), n), inputMatch.logSpectralDistance, 0, 0, inputPause.frames};
    for (const auto& c : contenders) {
      const auto y = c.process(x);
      const std::size_t d = delayOf(x, y, kMaxDelay);
      // Output and input scored over the same stretch of speech.
      const std::size_t m = n - d;
      const auto match = spectralMatch(y.data() + d, s.data(), m);
      const auto pause = pausePower(y.data() + d, match.levelGain, s.data(), m);
      const auto inPause = pausePower(x.data(), inputMatch.levelGain, s.data(), m);
      r.out.push_back({siSdr(y.data() + d, s.data(), m) - siSdr(x.data(), s.data(), m), match.logSpectralDistance,
                       inPause.power * static_cast<double>(inPause.frames),
                       pause.power * static_cast<double>(pause.frames), pause.frames});
    }
    results.push_back(std::move(r));
    std::fprintf(stderr, ".");
  }
  std::fprintf(stderr, "\n");

  std::map<int, Group> bySnr;
  std::map<std::string, Group> byNoise, longTakes;
  Group steady, all;
  for (const auto& r : results) {
    if (r.longTake) {
      longTakes["long " + r.noise + " " + std::to_string(r.snr)].add(r);
      continue;
    }
    bySnr[r.snr].add(r);
    byNoise[r.noise].add(r);
    all.add(r);
    if (kSteadyNoises.count(r.noise)) steady.add(r);
  }

  // One table: a row per group, a column per contender.
  auto header = [&](const char* title, const char* inputColumn) {
    std::printf("\n%s\n%-13s %5s %9s", title, "", "files", inputColumn);
    for (const auto& c : contenders) std::printf(" %13s", c.name.c_str());
    std::printf("\n");
  };
  auto printRows = [&](auto value, auto inputValue) {
    auto line = [&](const std::string& label, const Group& g) {
      if (g.files == 0) return;
      std::printf("%-13s %5d %9s", label.c_str(), g.files, inputValue(g).c_str());
      for (const auto& s : g.out) std::printf(" %13s", value(s, g).c_str());
      std::printf("\n");
    };
    for (const auto& [snr, g] : bySnr) line(std::to_string(snr) + " dB", g);
    for (const auto& [noise, g] : byNoise) line(noise, g);
    line("steady noises", steady);
    line("all", all);
    for (const auto& [label, g] : longTakes) line(label, g);
  };
  auto fmt = [](const char* f, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    return std::string(buf);
  };

  std::printf("Noisy speech: the files of %s, and long takes on their own rows\n", manifestPath.c_str());
  std::printf("chain x: the noise chain alone at strength x with click suppression and the gate (-50/-44 dB);\n"
              "eng Balanced/Strong: the program's noise preset through the whole engine (ring, chain, hum filter,\n"
              "EQ, compressor as the program builds them); isolation x: the chain with voice isolation\n"
              "(a limit of 100 x strength dB); steady noises: %s\n",
              [] {
                std::string s;
                for (const auto& n : kSteadyNoises) s += (s.empty() ? "" : ", ") + n;
                return s;
              }().c_str());

  header("SI-SDR of the input and its mean improvement, dB (higher is better)", "input");
  printRows([&](const Scores& s, const Group& g) { return fmt("%+.2f", s.siSdr / g.files); },
            [&](const Group& g) { return fmt("%.2f", g.input.siSdr / g.files); });

  header("Log-spectral distance to the clean speech over speech frames, dB (level-matched; lower is better)",
         "input");
  printRows([&](const Scores& s, const Group& g) { return fmt("%.2f", s.lsd / g.files); },
            [&](const Group& g) { return fmt("%.2f", g.input.lsd / g.files); });

  header("Noise drop in the speech pauses, dB (level-matched to the speech; pause frames in the input column)",
         "pauses");
  printRows(
      [&](const Scores& s, const Group&) {
        return s.pauses && s.pauseOut > 0 ? fmt("%.1f", 10 * std::log10(s.pauseIn / s.pauseOut)) : std::string("-");
      },
      [&](const Group& g) { return std::to_string(g.input.pauses); });

  // Noise alone, at a level where neither gate closes: what the reduction takes out once it has
  // learnt the noise.
  constexpr double kAloneRms = 0.01;  // -40 dBFS
  constexpr double kAloneSeconds = 8, kSettleSeconds = 2.5;
  std::printf("\nNoise alone at -40 dBFS RMS: level drop after the first %.1f s, dB\n%-13s", kSettleSeconds, "");
  for (const auto& c : contenders) std::printf(" %13s", c.name.c_str());
  std::printf("\n");
  for (const auto& [name, x] : noisesAlone(audioDir, kAloneRms, kAloneSeconds)) {
    std::printf("%-13s", name.c_str());
    const std::size_t from = static_cast<std::size_t>(kSettleSeconds * kRate);
    double in = 0;
    for (std::size_t t = from; t < x.size(); ++t) in += static_cast<double>(x[t]) * x[t];
    for (const auto& c : contenders) {
      const auto y = c.process(x);
      double out = 0;
      for (std::size_t t = from; t < y.size(); ++t) out += static_cast<double>(y[t]) * y[t];
      out *= c.outputGain * c.outputGain;
      std::printf(" %13.1f", 10 * std::log10(in / std::max(out, 1e-30)));
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace orvella::bench

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ORVELLA_AUDIO_DIR;
  return orvella::bench::run(dir);
}
