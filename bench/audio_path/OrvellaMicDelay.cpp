// Where the delay of "Orvella Mic" goes, stage by stage, in a real PipeWire session (run under
// Scripts/with-pipewire): a microphone of the benchmark's own drives its graph and speaks a loud
// burst every 250 ms; the program's audio manager captures it, processes it and plays it into the
// feeder of the audio-server host (the built driver, in a plug-in folder of its own); a reader in
// a PipeWire connection of its own (as another application) records "Orvella Mic". Each burst's
// arrival is timed where it passes:
//
//   spoken       the microphone's clock: the burst's first sample was spoken
//   capture      the engine's capture callback (a client of the same capture stream)
//   render       the engine's render read it out of the capture ring (a tap on the source node,
//                with the render cycle's time); with noise reduction on, the suppressor's own
//                delay (measured offline on the same signal) is taken out and shown apart
//   reader       the reader's callback
//
// A sample at offset i of a callback that ran at time T arrived at T + i / rate (as if each buffer
// played out in real time from its callback); a spoken sample n at the microphone's start + n /
// rate. The driver's loopback, (feeder cycle + 256) + (microphone cycle + 256) frames, is fixed by
// the two graphs' quanta and shown apart from what remains of render -> reader (the feeder
// stream's queue and the reader's own cycle).
//
// Each setting runs for --seconds (20 by default): processing off (the stored defaults), then
// noise reduction 0.5. Then the engine's thread (--stall reader: the reader's; --stall host: the
// whole audio host, stopped and continued) is held up once for --stall-ms (300 by default) and
// every burst's stages around it are printed, with the reader's gaps. --real-clients also records
// "Orvella Mic" with pw-record, parec and ffmpeg -f pulse the whole time (real clients beside the
// timestamping one) and counts the runs of exact zeros in their recordings beside the raw
// microphone's (as the engine's capture received it) and the timestamping reader's. Prints per
// stage the median, the 90th percentile and the largest delay, how many bursts were timed, the
// graphs' quanta, every cycle that came late, and the threads' scheduling (with
// ORVELLA_MIC_DELAY_LOG set, the program's debug log too). --settle N first prints every burst's
// stages over the N seconds after the engine started (--settle-reduction X: with noise reduction X
// from the start); --restarts N builds the engine afresh N times and prints the delay by the time
// after the build. Not a test: it fails nothing.
#include <QCoreApplication>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/audio/AudioInputManagerPipeWireSupport.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/NoiseChain.h"
#include "bench/audio_path/BenchMicrophone.h"
#include "platform/audio/buffers/WavFile.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/pipewire/PipeWireAudioHardware.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRate = 48000;
constexpr std::int64_t kPulseEvery = 12000;  // 250 ms
constexpr std::int64_t kPulseLength = 96;
constexpr float kLoud = 0.15f;
constexpr std::size_t kMaxPulses = 4096;
constexpr std::int64_t kSafetyOffset = 256;  // the driver's, each direction

float signalAt(std::int64_t n) {
  const double t = double(n) / kRate;
  float x = 0.02f * float(std::sin(2 * M_PI * 220 * t)) + 0.01f;
  if (n % kPulseEvery < kPulseLength) x += 0.6f * float(std::sin(2 * M_PI * 2000 * t));
  return x;
}

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Burst arrivals at one point of the path, filled on a real-time thread without allocating:
// arrival k is the time of the k-th burst's onset (0 while unseen). The burst's number follows from
// the arrival time (bursts come 250 ms apart, and no stage takes that long).
class Arrivals {
 public:
  explicit Arrivals(const BenchMicrophone& mic) : mic_(mic), at_(kMaxPulses) {}
  // Samples arriving at `callbackNs`; sample i at callbackNs + i / rate.
  void feed(const float* x, std::uint32_t frames, std::int64_t callbackNs) {
    std::int64_t interval = lastCallback_ ? callbackNs - lastCallback_ : 0;
    lastCallback_ = callbackNs;
    if (interval > 2 * std::int64_t(double(frames) * 1e9 / kRate)) {
      const auto i = lateCount_.fetch_add(1, std::memory_order_relaxed);
      if (i < late_.size()) late_[i] = {callbackNs, interval};
    }
    if (interval > longestInterval_.load(std::memory_order_relaxed)) longestInterval_.store(interval, std::memory_order_relaxed);
    frames_.store(frames, std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const std::int64_t n = counted_ + i;
      if (x[i] == 0.0f) {
        ++zeros_;
      } else {
        if (zeros_ >= 32) {
          const auto g = std::size_t(gaps_.fetch_add(1, std::memory_order_relaxed));
          if (g < gapAt_.size()) gapAt_[g] = {callbackNs + std::int64_t(double(i) * 1e9 / kRate), zeros_};
        }
        zeros_ = 0;
      }
      if (std::fabs(x[i]) < kLoud) continue;
      if (n - lastLoud_ > kPulseEvery / 2) note(callbackNs + std::int64_t(double(i) * 1e9 / kRate));
      lastLoud_ = n;
    }
    counted_ += frames;
  }
  void note(std::int64_t ns) {
    const std::int64_t start = mic_.spokenAtNs(0);
    if (start == 0 || ns < start) return;
    const auto k = std::size_t((ns - start) / (kPulseEvery * 1'000'000'000 / std::int64_t(kRate)));
    if (k < at_.size()) at_[k].store(ns, std::memory_order_relaxed);
  }
  std::int64_t at(std::size_t k) const { return k < at_.size() ? at_[k].load(std::memory_order_relaxed) : 0; }
  std::int64_t longestInterval() const { return longestInterval_.load(); }
  void resetLongestInterval() { longestInterval_.store(0); }
  std::uint32_t frames() const { return frames_.load(); }
  // Cycles that came more than two cycles after the one before: (when, how long after).
  std::vector<std::pair<std::int64_t, std::int64_t>> lateCycles() const {
    const std::size_t n = std::min<std::size_t>(lateCount_.load(), late_.size());
    return {late_.begin(), late_.begin() + std::ptrdiff_t(n)};
  }
  std::int64_t gaps() const { return gaps_.load(); }

 private:
  const BenchMicrophone& mic_;
  std::vector<std::atomic<std::int64_t>> at_;
  std::int64_t counted_ = 0, lastLoud_ = -kPulseEvery, zeros_ = 0, lastCallback_ = 0;
  std::atomic<std::int64_t> longestInterval_{0}, gaps_{0};
  std::atomic<std::uint32_t> frames_{0};
  std::array<std::pair<std::int64_t, std::int64_t>, 256> late_{};
  std::array<std::pair<std::int64_t, std::int64_t>, 256> gapAt_{};  // (when it ended, zeros)

 public:
  // Gaps of 32 or more exact zeros: (when each ended, how many zeros).
  std::vector<std::pair<std::int64_t, std::int64_t>> gapList() const {
    const std::size_t n = std::min<std::size_t>(std::size_t(gaps_.load()), gapAt_.size());
    return {gapAt_.begin(), gapAt_.begin() + std::ptrdiff_t(n)};
  }

 private:
  std::atomic<std::size_t> lateCount_{0};
};

// The noise chain's own delay for these settings: the signal through a chain of its own, offline,
// in the render's cycles; the shift of the bursts' onsets.
double chainDelayMs(const NoiseSettings& settings, std::uint32_t block) {
  block = std::clamp<std::uint32_t>(block, 64, 4096);
  NoiseChain chain;
  chain.prepare(kRate, 2, block);
  chain.setSettings(settings);
  std::vector<float> left(block), right(block);
  AudioBufferList list;
  list.numberBuffers = 2;
  std::vector<double> shifts;
  std::int64_t lastLoud = -kPulseEvery;
  for (std::int64_t n = 0; n < 10 * std::int64_t(kRate); n += block) {
    for (std::uint32_t i = 0; i < block; ++i) left[i] = right[i] = signalAt(n + i);
    list.buffers[0] = AudioBuffer{1, block * 4, left.data()};
    list.buffers[1] = AudioBuffer{1, block * 4, right.data()};
    chain.process(&list, block, float(kRate));
    for (std::uint32_t i = 0; i < block; ++i) {
      if (std::fabs(left[i]) < kLoud) continue;
      if (n + i - lastLoud > kPulseEvery / 2 && n + i > 2 * kRate) {
        shifts.push_back(double((n + i) % kPulseEvery > kPulseEvery / 2 ? (n + i) % kPulseEvery - kPulseEvery
                                                                           : (n + i) % kPulseEvery));
      }
      lastLoud = n + i;
    }
  }
  if (shifts.empty()) return 0;
  std::sort(shifts.begin(), shifts.end());
  return shifts[shifts.size() / 2] / kRate * 1000;
}

struct Summary {
  std::size_t count = 0;
  double median = 0, p90 = 0, most = 0;
};

Summary summarise(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.count = v.size();
  s.median = v[v.size() / 2];
  s.p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
  s.most = v.back();
  return s;
}

void printRow(const char* name, const Summary& s) {
  std::printf("  %-44s %7.1f %7.1f %7.1f   (%zu bursts)\n", name, s.median, s.p90, s.most, s.count);
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The scheduling of every thread of a process: name, policy and real-time priority.
std::string threadScheduling(pid_t pid) {
  std::ostringstream out;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Fields from the state (3rd in the file): rt_priority is the 40th, policy the 41st.
    if (fields.size() < 39) continue;
    const int priority = std::stoi(fields[37]), policy = std::stoi(fields[38]);
    if (policy == SCHED_FIFO || policy == SCHED_RR || name.find("pipewire") != std::string::npos ||
        name.find("data-loop") != std::string::npos) {
      out << "    " << name << ": " << (policy == SCHED_FIFO ? "FIFO" : policy == SCHED_RR ? "RR" : "normal") << " "
          << priority << "\n";
    }
  }
  return out.str();
}

int run(int seconds, bool realClients, int stallMs, const std::string& stalled, int settleSeconds, double settleReduction,
        int restarts) {
  if (const std::string reason = pipewire::testing::sessionUnavailableReason(); !reason.empty()) {
    std::printf("%s\n", reason.c_str());
    return 1;
  }
  std::string folderPattern = (fs::temp_directory_path() / "orvella-mic-delay-XXXXXX").string();
  const fs::path scratch = mkdtemp(folderPattern.data());
  auto store = std::make_shared<MemoryDefaults>();
  store->setString("lastAudioDeviceUID", "orvella-bench-mic");
  DefaultsStore::setStandard(store);
  LaunchArguments::set(std::vector<std::string>{});
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
  DebugLog::setPathForTesting((scratch / "debug.log").string());

  audioserver::PlugInFolder folder{orvella::testing::builtDriverBundle()};
  pipewire::testing::Process host({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string()},
                                  std::chrono::seconds(60 + 4 * seconds + settleSeconds + 5 * restarts), false, scratch / "host.log");
  std::string error;
  auto micConnection = pipewire::PipeWireConnection::connect("orvella-bench-microphone", &error);
  if (!micConnection) {
    std::printf("no PipeWire: %s\n", error.c_str());
    return 1;
  }
  auto mic = BenchMicrophone::make(micConnection, "orvella-bench-mic", &signalAt, &error);
  if (!mic) {
    std::printf("no microphone: %s\n", error.c_str());
    return 1;
  }
  auto hw = AudioHardware::create();
  auto provider = pipewire::PipeWireAudioHardware::connect(hw, &error);
  auto readerHw = AudioHardware::create();  // another application's connection
  auto readerProvider = pipewire::PipeWireAudioHardware::connect(readerHw, &error);
  if (!provider || !readerProvider) {
    std::printf("no PipeWire: %s\n", error.c_str());
    return 1;
  }
  using orvella::testing::deviceID;
  if (!pipewire::testing::waitFor(
          [&] {
            return deviceID(*hw, AudioInputManager::kVirtualMicFeederUID) && deviceID(*hw, "orvella-bench-mic") &&
                   deviceID(*readerHw, AudioInputManager::kVirtualMicDeviceUID);
          },
          20s)) {
    std::printf("Orvella Mic, its feeder or the microphone did not appear\n%s\n",
                pipewire::testing::fileText(scratch / "host.log").c_str());
    return 1;
  }

  Arrivals captured(*mic), rendered(*mic), reader(*mic);
  // The capture probe: a client of the engine's own capture stream.
  auto micDevice = hw->device(deviceID(*hw, "orvella-bench-mic"));
  AudioDeviceIOProcID captureProbe = 0;
  micDevice->startIO(
      [&](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
        if (in && in->numberBuffers > 0) {
          captured.feed(static_cast<const float*>(in->buffers[0].data), cycle.frameCount, monotonicNs());
        }
      },
      captureProbe);
  // The render's cycles: a silent client of the engine's own feeder stream.
  Arrivals feederCycles(*mic);
  auto feederDevice = hw->device(deviceID(*hw, AudioInputManager::kVirtualMicFeederUID));
  AudioDeviceIOProcID renderProbe = 0;
  std::vector<float> silence(8192, 0.0f);
  feederDevice->startIO(
      [&](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList*) {
        feederCycles.feed(silence.data(), cycle.frameCount, monotonicNs());
      },
      renderProbe);

  QCoreApplication::processEvents();
  AudioInputManager manager(AudioInputManager::Environment{hw, {}});
  if (settleSeconds > 0 || restarts > 0) {
    NoiseSettings first;
    first.reductionStrength = settleReduction;
    manager.setNoise(first);
  }
  manager.setSendToVirtualMic(true);

  // The reader.
  auto orvellaMic = readerHw->device(deviceID(*readerHw, AudioInputManager::kVirtualMicDeviceUID));
  AudioDeviceIOProcID readerID = 0;
  std::atomic<std::int64_t> readerStall{0};
  orvellaMic->startIO(
      [&](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
        if (const std::int64_t ms = readerStall.exchange(0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (in && in->numberBuffers > 0) reader.feed(static_cast<const float*>(in->buffers[0].data), cycle.frameCount, monotonicNs());
      },
      readerID);
  // Real clients, each into a file of its own.
  std::vector<std::pair<std::string, fs::path>> recordings;
  std::vector<std::unique_ptr<pipewire::testing::Process>> clients;
  if (realClients) {
    const auto limit = std::chrono::seconds(30 + 3 * seconds);
    const std::string target = AudioInputManager::kVirtualMicDeviceUID;
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"pw-record", {"pw-record", "--target", target, "--format", "f32", (scratch / "pw-record.wav").string()}},
        {"parec", {"parec", "-d", target, "--file-format=wav", "--format=float32le", "--rate=48000", "--channels=2",
                   (scratch / "parec.wav").string()}},
        {"ffmpeg -f pulse", {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", target,
                             "-c:a", "pcm_f32le", "-y", (scratch / "ffmpeg.wav").string()}},
    };
    for (const auto& [name, argv] : commands) {
      recordings.emplace_back(name, scratch / fs::path(argv.back()).filename());
      clients.push_back(std::make_unique<pipewire::testing::Process>(argv, limit));
    }
  }
  if (!orvella::testing::runMainUntil([&] { return AudioInputManagerProbe::processEngine(manager) != nullptr; }, 10s)) {
    std::printf("the engine did not start for the reader\n");
    return 1;
  }
  // The render probe: a tap on the source node (the ring's read and the noise chain), each buffer
  // with the time of the render cycle that made it.
  std::mutex tapMutex;
  std::vector<std::pair<std::uint64_t, std::int64_t>> tapBuffers;  // (render cycle's time, first sample)
  std::vector<std::pair<std::int64_t, std::int64_t>> loudAt;  // (render cycle's time, engine sample)
  tapBuffers.reserve(200000);
  AudioSourceNode* source = AudioInputManagerProbe::source(manager);
  std::int64_t lastLoud = -kPulseEvery;
  const auto renderTap = [&](const AudioPCMBuffer& buffer, const AudioTimeStamp& when) {
    std::lock_guard lock(tapMutex);
    const auto first = std::int64_t(when.sampleTime);
    tapBuffers.emplace_back(when.hostTime, first);
    const float* x = buffer.floatChannelData()[0];
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
      if (std::fabs(x[i]) < kLoud) continue;
      if (first + i - lastLoud > kPulseEvery / 2) loudAt.emplace_back(std::int64_t(when.hostTime), first + i);
      lastLoud = first + i;
    }
  };
  source->installTap(0, 256, std::nullopt, renderTap);

  // The render's arrival of each burst the tap saw: the cycle's time plus the burst's place in the
  // cycle (a cycle's first sample is the smallest of its tap buffers').
  auto noteRendered = [&] {
    std::lock_guard lock(tapMutex);
    std::map<std::uint64_t, std::int64_t> cycleStart;
    for (const auto& [time, first] : tapBuffers) {
      auto [it, fresh] = cycleStart.emplace(time, first);
      if (!fresh) it->second = std::min(it->second, first);
    }
    for (const auto& [time, sample] : loudAt) {
      rendered.note(time + std::int64_t(double(sample - cycleStart[std::uint64_t(time)]) * 1e9 / kRate));
    }
    loudAt.clear();
    tapBuffers.clear();
  };

  // The first seconds after the engine started, burst by burst, stage by stage: how long the delay
  // takes to settle, and where it goes meanwhile.
  if (settleSeconds > 0) {
    const std::int64_t started = monotonicNs();
    orvella::testing::runMainUntil([] { return false; }, std::chrono::seconds(settleSeconds));
    noteRendered();
    std::printf("\nthe first %d s after the engine started, noise reduction %.1f (ms; burst spoken at, from the engine's "
                "start; the ring's column holds the noise chain's delay)\n      at  capture    ring  reader     end\n",
                settleSeconds, settleReduction);
    for (std::size_t k = 0; k < kMaxPulses; ++k) {
      const std::int64_t spoken = mic->spokenAtNs(std::int64_t(k) * kPulseEvery);
      if (spoken < started - 500'000'000 || spoken > started + std::int64_t(settleSeconds) * 1'000'000'000 - 300'000'000) {
        continue;
      }
      const std::int64_t c = captured.at(k), r = rendered.at(k), d = reader.at(k);
      auto ms = [](std::int64_t from, std::int64_t to) { return from && to ? double(to - from) / 1e6 : -1.0; };
      std::printf("  %+6.2f  %7.1f %7.1f %7.1f %7.1f\n", double(spoken - started) / 1e9, ms(spoken, c), ms(c, r), ms(r, d),
                  ms(spoken, d));
    }
  }

  // The engine built afresh, again and again: each burst's end-to-end delay by its time after the
  // build, over all builds (how long a fresh engine takes to settle).
  if (restarts > 0) {
    constexpr int kBuckets = 16;  // quarter seconds
    std::vector<std::vector<double>> after(kBuckets);
    source->removeTap(0);
    for (int i = 0; i < restarts; ++i) {
      const std::int64_t built = monotonicNs();
      manager.rebuildEngine();
      orvella::testing::runMainUntil([] { return false; }, std::chrono::milliseconds(kBuckets * 250 + 500));
      for (std::size_t k = 0; k < kMaxPulses; ++k) {
        const std::int64_t spoken = mic->spokenAtNs(std::int64_t(k) * kPulseEvery), d = reader.at(k);
        const std::int64_t bucket = (spoken - built) / 250'000'000;
        if (spoken < built || bucket >= kBuckets || !d) continue;
        after[std::size_t(bucket)].push_back(double(d - spoken) / 1e6);
      }
    }
    std::printf("\nthe engine built afresh %d times, noise reduction %.1f: end-to-end delay of the bursts spoken so long "
                "after the build (ms)\n      after  median     p90     max   bursts\n",
                restarts, settleReduction);
    for (int b = 0; b < kBuckets; ++b) {
      const Summary s = summarise(after[std::size_t(b)]);
      std::printf("  %5.2f s  %7.1f %7.1f %7.1f   %zu\n", b * 0.25, s.median, s.p90, s.most, s.count);
    }
    if (!orvella::testing::runMainUntil([&] { return AudioInputManagerProbe::source(manager) != nullptr; }, 10s)) {
      DebugLog::flush();
      std::printf("the engine is not running after the builds: %s\n%s", manager.engineStatus().value_or("").c_str(),
                  pipewire::testing::fileText(scratch / "debug.log").c_str());
      return 1;
    }
    source = AudioInputManagerProbe::source(manager);
    source->installTap(0, 256, std::nullopt, renderTap);
    {
      std::lock_guard lock(tapMutex);
      tapBuffers.clear();
      loudAt.clear();
      lastLoud = -kPulseEvery;
    }
  }

  struct Setting {
    const char* name;
    NoiseSettings noise;
  };
  NoiseSettings reduction;
  reduction.reductionStrength = 0.5;
  const Setting settings[] = {{"processing off (the stored defaults)", NoiseSettings{}},
                              {"noise reduction 0.5", reduction}};
  std::printf("\"Orvella Mic\" delay, %d s per setting; load average %.1f on %ld cores\n", seconds, loadAverage(),
              sysconf(_SC_NPROCESSORS_ONLN));
  for (const Setting& setting : settings) {
    manager.setNoise(setting.noise);
    orvella::testing::runMainUntil([] { return false; }, 2s);  // the chain settles
    const std::int64_t from = monotonicNs();
    captured.resetLongestInterval();
    feederCycles.resetLongestInterval();
    reader.resetLongestInterval();
    mic->resetLatestWake();
    const std::int64_t gapsBefore = reader.gaps();
    orvella::testing::runMainUntil([] { return false; }, std::chrono::seconds(seconds));
    const std::int64_t until = monotonicNs();
    const double chain = chainDelayMs(setting.noise, feederCycles.frames());

    noteRendered();
    std::vector<double> capture, ring, toReader, total;
    for (std::size_t k = 0; k < kMaxPulses; ++k) {
      const std::int64_t spoken = mic->spokenAtNs(std::int64_t(k) * kPulseEvery);
      if (spoken < from || spoken > until - 300'000'000) continue;
      const std::int64_t c = captured.at(k), r = rendered.at(k), d = reader.at(k);
      if (c) capture.push_back(double(c - spoken) / 1e6);
      if (c && r) ring.push_back(double(r - c) / 1e6 - chain);
      if (r && d) toReader.push_back(double(d - r) / 1e6);
      if (d) total.push_back(double(d - spoken) / 1e6);
    }
    const std::uint32_t micQuantum = mic->cycleFrames(), feederQuantum = feederCycles.frames();
    const double loopback = double(feederQuantum + kSafetyOffset + micQuantum + kSafetyOffset) / kRate * 1000;
    const Summary toReaderSummary = summarise(toReader);
    std::printf("\n%s (ms)                                     median     p90     max\n", setting.name);
    printRow("microphone -> capture callback", summarise(capture));
    printRow("capture -> render (ring backlog, render cycle)", summarise(ring));
    if (chain > 0) std::printf("  %-44s %7.1f   (offline, in the render's cycles)\n", "noise chain's own delay", chain);
    printRow("render -> reader", toReaderSummary);
    std::printf("  %-44s %7.1f   (feeder %u + 256, microphone %u + 256 frames)\n", "  of which the driver's loopback", loopback,
                feederQuantum, micQuantum);
    std::printf("  %-44s %7.1f\n", "  the rest (feeder queue, reader cycle)", toReaderSummary.median - loopback);
    printRow("end to end (microphone -> reader)", summarise(total));
    std::printf("  graph quanta: microphone %u, feeder %u, Orvella Mic %u frames; reader gaps: %lld\n", micQuantum,
                feederQuantum, reader.frames(), static_cast<long long>(reader.gaps() - gapsBefore));
    std::printf("  longest time between cycles (ms): microphone timer late by %.1f, capture %.1f, render %.1f, reader %.1f\n",
                double(mic->latestWakeNs()) / 1e6, double(captured.longestInterval()) / 1e6,
                double(feederCycles.longestInterval()) / 1e6, double(reader.longestInterval()) / 1e6);
    const AudioRingBuffer& captureRing = AudioInputManagerProbe::ring(manager);
    std::printf("  capture ring: %lld underruns, %lld overruns since the engine started\n",
                static_cast<long long>(captureRing.underruns()), static_cast<long long>(captureRing.overruns()));
  }
  // A stall of the engine's thread (its capture and render both): each burst's stages around it,
  // to see which stage holds any delay the stall leaves behind.
  {
    manager.setNoise(NoiseSettings{});
    orvella::testing::runMainUntil([] { return false; }, 2s);
    const std::int64_t stalledAt = monotonicNs();
    const std::int64_t gapsBefore = reader.gaps();
    if (stalled == "reader") {
      readerStall.store(stallMs);
    } else if (stalled == "host") {
      // The whole audio host stops (its data thread with it), as a machine that stops a process.
      kill(host.programPid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
      kill(host.programPid(), SIGCONT);
    } else {
      AudioInputManagerProbe::processEngine(manager)->stallNextCycleForTesting(std::chrono::milliseconds(stallMs));
    }
    orvella::testing::runMainUntil([] { return false; }, 4s);
    const std::int64_t stallGaps = reader.gaps() - gapsBefore;
    noteRendered();
    for (const auto& [at, zeros] : reader.gapList()) {
      if (at > stalledAt - 500'000'000) {
        std::printf("  reader gap of %lld frames ending %+.3f s from the stall\n", static_cast<long long>(zeros),
                    double(at - stalledAt) / 1e9);
      }
    }
    std::printf("\nafter a %d ms stall of the %s thread (the reader heard %lld gaps; ms; burst spoken at, from the "
                "stall)\n      at  capture    ring  reader     end\n",
                stallMs, (stalled + "'s").c_str(), static_cast<long long>(stallGaps));
    for (std::size_t k = 0; k < kMaxPulses; ++k) {
      const std::int64_t spoken = mic->spokenAtNs(std::int64_t(k) * kPulseEvery);
      if (spoken < stalledAt - 600'000'000 || spoken > stalledAt + 3'500'000'000) continue;
      const std::int64_t c = captured.at(k), r = rendered.at(k), d = reader.at(k);
      auto ms = [](std::int64_t from, std::int64_t to) { return from && to ? double(to - from) / 1e6 : -1.0; };
      std::printf("  %+6.2f  %7.1f %7.1f %7.1f %7.1f\n", double(spoken - stalledAt) / 1e9, ms(spoken, c), ms(c, r),
                  ms(r, d), ms(spoken, d));
    }
  }
  {
    std::printf("\nlate cycles (more than two cycles after the last), seconds from the start: how late (ms)\n");
    const std::int64_t start = mic->spokenAtNs(0);
    for (const auto& [name, arrivals] : {std::pair<const char*, const Arrivals*>{"capture", &captured},
                                         {"render", &feederCycles}, {"reader", &reader}}) {
      std::printf("  %s:", name);
      for (const auto& [at, interval] : arrivals->lateCycles()) std::printf(" %.2f:%.0f", double(at - start) / 1e9, double(interval) / 1e6);
      std::printf("\n");
    }
  }
  std::printf("\nthreads on the audio path\n  this process (microphone, engine, reader):\n%s  audio host:\n%s",
              threadScheduling(getpid()).c_str(), threadScheduling(host.programPid()).c_str());

  if (std::getenv("ORVELLA_MIC_DELAY_LOG")) {
    DebugLog::flush();
    std::printf("\ndebug log (the microphone started %.3f s before the end)\n%s", double(monotonicNs() - mic->spokenAtNs(0)) / 1e9,
                pipewire::testing::fileText(scratch / "debug.log").c_str());
  }
  source->removeTap(0);
  orvellaMic->stopIO(readerID);
  feederDevice->stopIO(renderProbe);
  micDevice->stopIO(captureProbe);
  for (auto& client : clients) {
    client->interrupt();
    client->wait();
  }
  if (!recordings.empty()) {
    std::printf("\nruns of 32 or more exact zeros over the whole run (the stall's included)\n");
    std::printf("  %-28s %4lld\n", "raw microphone (the capture)", static_cast<long long>(captured.gaps()));
    std::printf("  %-28s %4lld\n", "timestamping reader", static_cast<long long>(reader.gaps()));
    for (const auto& [name, path] : recordings) {
      const auto wav = readWav(path);
      if (!wav) {
        std::printf("  %-28s no recording\n", name.c_str());
        continue;
      }
      const std::vector<float>& x = wav->channels[0];
      std::size_t first = 0, runs = 0, zeros = 0, inRun = 0;
      while (first < x.size() && x[first] == 0.0f) ++first;
      for (std::size_t i = first; i <= x.size(); ++i) {
        if (i < x.size() && x[i] == 0.0f) {
          ++inRun;
          continue;
        }
        if (inRun >= 32 && i < x.size()) {
          ++runs;
          zeros += inRun;
        }
        inRun = 0;
      }
      std::printf("  %-28s %4zu   (%.1f s recorded, %.0f ms of zeros)\n", name.c_str(), runs, double(wav->frames()) / kRate,
                  double(zeros) / kRate * 1000);
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}

}  // namespace
}  // namespace orvella::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 20, stallMs = 300, settleSeconds = 0;
  double settleReduction = 0;
  int restarts = 0;
  bool realClients = false;
  std::string stalled = "engine";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(5, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--real-clients") == 0) realClients = true;
    if (std::strcmp(argv[i], "--stall") == 0 && i + 1 < argc) stalled = argv[++i];
    if (std::strcmp(argv[i], "--stall-ms") == 0 && i + 1 < argc) stallMs = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) settleSeconds = std::max(0, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--settle-reduction") == 0 && i + 1 < argc) settleReduction = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--restarts") == 0 && i + 1 < argc) restarts = std::max(0, std::atoi(argv[++i]));
  }
    if (stalled != "engine" && stalled != "reader" && stalled != "host") {
    std::printf("--stall takes engine, reader or host\n");
    return 2;
  }
  return orvella::bench::run(seconds, realClients, stallMs, stalled, settleSeconds, settleReduction, restarts);
}
