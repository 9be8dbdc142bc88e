// Gaps of "Orvella Mic" beside the raw microphone's, at load, in a real PipeWire session (run under
// Scripts/with-pipewire, and under `taskset -c 0,1` for two cores): a microphone of the
// benchmark's own (a driver on a connection of its own, as a sound card's) speaks a quiet tone with
// a loud burst every 250 ms; the program's audio manager captures it, processes it and plays it
// into the feeder of the audio-server host (the built driver); a recorder of its own (another
// application's connection) records the raw microphone and "Orvella Mic" side by side, while busy
// processes (20 by default) run at normal priority on the cores it may use. A real reader records
// both as well: pw-record, one node of four channels, its first two linked to the raw microphone and
// its last two to "Orvella Mic", so that both arrive in the same cycles.
//
//   orvella_mic_gaps [--seconds N] [--busy N] [--reduction X] [--runs N]
//
// Prints per run and per recorder every run of 32 or more exact zeros in each recording (the
// signal never holds one), which of "Orvella Mic"'s the raw microphone lacks (neither at the same
// instant nor a delay earlier), and the delay from the raw microphone to "Orvella Mic" for every
// burst (median, 90th percentile, largest). Not a test: it fails nothing.
#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/audio/AudioInputManagerPipeWireSupport.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/MicBurstRecording.h"
#include "bench/audio_path/BenchMicrophone.h"
#include "platform/audio/buffers/WavFile.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/pipewire/PipeWireAudioHardware.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orvella::testing::Track;
constexpr double kRate = orvella::testing::kBurstRate;

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::vector<double> onsetTimes(const Track& track) {
  std::vector<double> times;
  for (std::size_t n : orvella::testing::burstOnsets(track.samples)) times.push_back(track.timeOf(n));
  return times;
}

void report(const char* recorder, const Track& raw, const Track& orvella, double established);

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

int runOnce(int run, int seconds, unsigned busy, double reduction) {
  std::string folderPattern = (fs::temp_directory_path() / "orvella-mic-gaps-XXXXXX").string();
  const fs::path scratch = mkdtemp(folderPattern.data());
  auto store = std::make_shared<MemoryDefaults>();
  store->setString("lastAudioDeviceUID", "orvella-gaps-mic");
  DefaultsStore::setStandard(store);
  LaunchArguments::set(std::vector<std::string>{});
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
  DebugLog::setPathForTesting((scratch / "debug.log").string());

  audioserver::PlugInFolder folder{orvella::testing::builtDriverBundle()};
  pipewire::testing::Process host({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string(), "--state-folder",
                                   (scratch / "state").string()},
                                  std::chrono::seconds(120 + seconds), false, scratch / "host.log");
  std::string error;
  auto micConnection = pipewire::PipeWireConnection::connect("orvella-gaps-microphone", &error);
  auto mic = micConnection ? BenchMicrophone::make(micConnection, "orvella-gaps-mic", &orvella::testing::burstSignalAt, &error)
                          : nullptr;
  auto hw = AudioHardware::create();
  auto provider = pipewire::PipeWireAudioHardware::connect(hw, &error);
  auto recorderHw = AudioHardware::create();
  auto recorderProvider = pipewire::PipeWireAudioHardware::connect(recorderHw, &error);
  if (!mic || !provider || !recorderProvider) {
    std::printf("no PipeWire or no microphone: %s\n", error.c_str());
    return 1;
  }
  using orvella::testing::deviceID;
  if (!pipewire::testing::waitFor(
          [&] {
            return deviceID(*hw, AudioInputManager::kVirtualMicFeederUID) && deviceID(*hw, "orvella-gaps-mic") &&
                   deviceID(*recorderHw, AudioInputManager::kVirtualMicDeviceUID) && deviceID(*recorderHw, "orvella-gaps-mic");
          },
          20s)) {
    std::printf("Orvella Mic, its feeder or the microphone did not appear\n");
    return 1;
  }
  const auto origin = std::chrono::steady_clock::now();
  auto since = [origin] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count(); };
  Track raw, orvella;
  raw.reserve(seconds + 20);
  orvella.reserve(seconds + 20);
  auto recordInto = [&](Track& track) {
    return [&track, since](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
      if (in && in->numberBuffers > 0) track.receive(static_cast<const float*>(in->buffers[0].data), cycle.frameCount, since());
    };
  };
  NoiseSettings noise;
  noise.reductionStrength = reduction;
  AudioInputManager manager(AudioInputManager::Environment{hw, {}});
  manager.setNoise(noise);
  manager.setSendToVirtualMic(true);
  orvella::testing::BusyLoad load(busy, 600);
  auto rawDevice = recorderHw->device(deviceID(*recorderHw, "orvella-gaps-mic"));
  auto micDevice = recorderHw->device(deviceID(*recorderHw, AudioInputManager::kVirtualMicDeviceUID));
  AudioDeviceIOProcID rawID = 0, micID = 0;
  micDevice->startIO(recordInto(orvella), micID);
  rawDevice->startIO(recordInto(raw), rawID);
  orvella::testing::runMainUntil([&] { return AudioInputManagerProbe::processEngine(manager) != nullptr; }, 10s);
  pipewire::testing::Process reader({"pw-record", "--channels", "4", "--channel-map", "FL,FR,RL,RR", "-P",
                                     "{ node.name=orvella-gaps-reader node.autoconnect=false }", "--format", "f32",
                                     (scratch / "pw-record.wav").string()},
                                    std::chrono::seconds(60 + seconds));
  auto ports = [](const char* direction, const std::string& node) {
    std::vector<std::string> found;
    std::istringstream lines(pipewire::testing::run({"pw-link", direction}).output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(node + ":", 0) == 0) found.push_back(line);
    }
    return found;
  };
  pipewire::testing::waitFor([&] { return ports("-i", "orvella-gaps-reader").size() == 4; }, 10s);
  const auto in = ports("-i", "orvella-gaps-reader"), fromRaw = ports("-o", "orvella-gaps-mic"),
             fromMic = ports("-o", AudioInputManager::kVirtualMicDeviceUID);
  if (in.size() == 4 && fromRaw.size() >= 2 && fromMic.size() >= 2) {
    for (int c = 0; c < 2; ++c) {
      pipewire::testing::run({"pw-link", fromRaw[std::size_t(c)], in[std::size_t(c)]});
      pipewire::testing::run({"pw-link", fromMic[std::size_t(c)], in[std::size_t(c) + 2]});
    }
  } else {
    std::printf("cannot link pw-record: %zu inputs, %zu and %zu outputs\n", in.size(), fromRaw.size(), fromMic.size());
  }
  const double began = since();
  orvella::testing::runMainUntil([] { return false; }, std::chrono::seconds(seconds));
  const double load1 = loadAverage();
  std::printf("run %d: %d s, %u busy processes, reduction %.1f, load average %.1f\n", run, seconds, busy, reduction, load1);
  micDevice->stopIO(micID);
  rawDevice->stopIO(rawID);

  report("the recorder of its own", raw, orvella, began + 2);
  const AudioRingBuffer& ring = AudioInputManagerProbe::ring(manager);
  std::printf("  capture ring: %lld underruns, %lld overruns\n", static_cast<long long>(ring.underruns()),
              static_cast<long long>(ring.overruns()));
  reader.interrupt();
  reader.wait();
  if (const auto wav = readWav(scratch / "pw-record.wav"); wav && wav->channels.size() == 4) {
    // One node: both signals in the same cycles, so a sample's place is its time.
    Track rawPw, orvellaPw;
    rawPw.reserve(double(wav->frames()) / kRate + 1);
    orvellaPw.reserve(double(wav->frames()) / kRate + 1);
    rawPw.receive(wav->channels[0].data(), std::uint32_t(wav->frames()), 0);
    orvellaPw.receive(wav->channels[2].data(), std::uint32_t(wav->frames()), 0);
    report("pw-record (one node)", rawPw, orvellaPw, 2);
  } else {
    std::printf("  pw-record: no four-channel recording\n");
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}

// From `established` on, or two seconds after the first burst came through "Orvella Mic" when later
// (the links and the engine were still being made).
void report(const char* recorder, const Track& raw, const Track& orvella, double established) {
  const auto rawOnsets = onsetTimes(raw);
  if (const auto first = onsetTimes(orvella); !first.empty()) established = std::max(established, first.front() + 2);
  std::vector<double> delays;
  for (double t : onsetTimes(orvella)) {
    auto it = std::upper_bound(rawOnsets.begin(), rawOnsets.end(), t);
    if (it == rawOnsets.begin()) continue;
    --it;
    if (t - *it < 0.2 && *it > established) delays.push_back(t - *it);
  }
  const double steady = percentile(delays, 0.5);
  int orvellaGaps = 0, unexplained = 0, rawGaps = 0;
  std::printf(" %s\n", recorder);
  const auto rawRuns = orvella::testing::zeroRuns(raw.samples);
  for (const auto& [at, length] : rawRuns) {
    if (raw.timeOf(at) < established) continue;
    ++rawGaps;
    std::printf("  raw microphone: zeros at %.3f s for %.1f ms\n", raw.timeOf(at), double(length) / kRate * 1000);
  }
  for (const auto& [at, length] : orvella::testing::zeroRuns(orvella.samples)) {
    const double when = orvella.timeOf(at), until = orvella.timeOf(at + length);
    if (when < established) continue;
    ++orvellaGaps;
    const bool explained = raw.disturbed(when - 0.06, until + 0.06, rawRuns) ||
                           raw.disturbed(when - steady - 0.03, until - steady + 0.03, rawRuns);
    unexplained += !explained;
    std::printf("  Orvella Mic: zeros at %.3f s for %.1f ms%s\n", when, double(length) / kRate * 1000,
                explained ? " (the raw microphone's too)" : " (NOT the raw microphone's)");
  }
  std::printf("  gaps: raw microphone %d, Orvella Mic %d, of which the raw microphone lacks %d\n", rawGaps, orvellaGaps,
              unexplained);
  std::printf("  delay from the raw microphone (ms): median %.1f, p90 %.1f, max %.1f (%zu bursts)\n", steady * 1000,
              percentile(delays, 0.9) * 1000, percentile(delays, 1.0) * 1000, delays.size());
}

}  // namespace
}  // namespace orvella::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 60, runs = 1;
  unsigned busy = 20;
  double reduction = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(5, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--busy") == 0) busy = unsigned(std::max(0, std::atoi(argv[++i])));
    else if (std::strcmp(argv[i], "--reduction") == 0) reduction = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
  }
  if (const std::string reason = orvella::pipewire::testing::sessionUnavailableReason(); !reason.empty()) {
    std::printf("%s\n", reason.c_str());
    return 1;
  }
  for (int run = 1; run <= runs; ++run) {
    if (int status = orvella::bench::runOnce(run, seconds, busy, reduction)) return status;
  }
  return 0;
}
