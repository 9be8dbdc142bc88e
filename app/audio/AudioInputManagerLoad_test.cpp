// Orvella Mic under load, in a real PipeWire session: while 20 busy processes run at normal
// priority on the cores the test may use (run it under `taskset -c 0,1` for two cores), a recorder
// of the test's own (a PipeWire connection of its own, as another application) records the raw
// microphone and "Orvella Mic" side by side for 30 s, and pw-record records "Orvella Mic" too.
// The microphone is a PipeWire source (a pw-loopback pair the test plays into), so every step a
// user's microphone takes is real: PipeWire's data threads, the capture path, the engine's render,
// the feeder, the audio-server host and the driver. Halfway through, the engine's thread is held
// for 300 ms.
//
// Measured, for every burst of the signal: the delay from the raw microphone to "Orvella Mic"
// (both as the recorder received them); and every run of exact zeros in each recording (the
// signal never holds one). The test fails on a gap of "Orvella Mic" that the raw microphone does
// not have (at the same instant, where the recorder itself stalled, or a delay earlier, where the
// microphone did) and that no stall of the machine's own explains (witness threads at PipeWire's
// real-time priority, one on each processor, note when they were woken a cycle or more late), on a delay above its band before the stall once the recording has settled, and
// on a delay that is not back in its band within a second of the stall or leaves it afterwards. The band is what the path needs:
// one 512-frame cycle each for the ring's margin and the render, the driver's loopback of
// (512 + 256) frames each way, and the noise suppressor's own delay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "app/audio/AudioInputManagerPipeWireSupport.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/MicBurstRecording.h"
#include "app/audio/SpectralSuppressor.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/pipewire/PipeWireAudioStream.h"
#include "platform/pipewire/PipeWireProviderTest.h"
#include "platform/runtime/MainLoop.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using pipewire::testing::Process;
using pipewire::testing::waitFor;
using testing::deviceID;
using testing::runMainUntil;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using testing::BusyLoad;
using testing::Track;
using testing::zeroRuns;

const fs::path kDriverBundle = testing::builtDriverBundle();
constexpr double kRate = testing::kBurstRate;
constexpr unsigned kBusyProcesses = 20;   // load 20 on the cores the test may use
constexpr double kRecordSeconds = 30;
// From the first burst through "Orvella Mic" on, how long the delay may take to reach its steady
// value: the capture ring and the host's cycle follower each set an offset above the steady one
// right at the end of a half-second window in which it lasted, so one present when the recording
// starts is gone within two windows. (Measured: a freshly built engine was in its steady delay from
// its first quarter second in 25 of 25 builds at load, and 12 recordings of this test from their
// first burst; in another run the recording's first burst came 118 ms late, 11 ms above the band.)
constexpr double kSettleSeconds = 1.0;

// The band of the delay from the microphone to a reader of "Orvella Mic": a cycle each for the
// capture, the ring's margin and the render, the driver's loopback ((cycle + its 256-frame safety
// offset) each way), and the suppressor's own delay. The raw microphone reaches the recorder a
// capture cycle after it was spoken, so measured from there the band leaves that cycle to the
// machine's scheduling of the threads on the way.
constexpr std::int64_t kCycle = pipewire::PipeWireAudioStream::kCycleFrames;
constexpr std::int64_t kDriverSafetyOffset = 256;
constexpr double kBand = double(3 * kCycle + 2 * (kCycle + kDriverSafetyOffset) + SpectralSuppressor::kLatency) / kRate;

double secondsSince(SteadyClock::time_point origin, SteadyClock::time_point t) {
  return std::chrono::duration<double>(t - origin).count();
}

struct Burst {
  double at;     // when the raw microphone's burst reached the recorder
  double delay;  // from there to "Orvella Mic"'s
};

class OrvellaMicUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef ORVELLA_SANITIZED
    GTEST_SKIP() << "a sanitizer's slowdown says nothing about real-time behaviour (the normal build runs this)";
#endif
    ORVELLA_REQUIRE_PIPEWIRE();
    store_ = std::make_shared<MemoryDefaults>();
    store_->setString("lastAudioDeviceUID", kMicName);
    DefaultsStore::setStandard(store_);
    LaunchArguments::set(std::vector<std::string>{});
    CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
    logPath_ = fs::temp_directory_path() / ("orvella-mic-load-" + std::to_string(::getpid()) + ".log");
    DebugLog::setPathForTesting(logPath_.string());
  }
  void TearDown() override {
    if (HasFailure()) std::printf("%s", pipewire::testing::fileText(serviceLog_).c_str());
    fs::remove(serviceLog_);
    DebugLog::flush();
    fs::remove(logPath_);
  }

  static constexpr const char* kMicName = "orvella-load-mic";
  static constexpr const char* kSendName = "orvella-load-send";
  std::shared_ptr<MemoryDefaults> store_;
  fs::path logPath_;
  const fs::path serviceLog_ = fs::temp_directory_path() / ("orvella-audio-host-load-" + std::to_string(::getpid()) + ".log");
};

TEST_F(OrvellaMicUnderLoad, NoDropoutTheRawMicrophoneLacksAndTheDelayStaysInItsBand) {
  const auto origin = SteadyClock::now();
  audioserver::PlugInFolder folder{kDriverBundle};
  Process service({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string()}, 120s, false, serviceLog_);
  // The loopback stands for a microphone, which lives in PipeWire's own real-time thread; without
  // rtkit here, it is given a real-time priority the way PipeWire gives its own threads one.
  if (Process({"chrt", "-f", "80", "true"}, 5s).wait() != 0) {
    GTEST_SKIP() << "this user may not give the microphone stand-in a real-time priority (chrt -f), and at "
                    "normal priority its own gaps under load would be counted as Orvella's";
  }
  Process loopback({"chrt", "-f", "80", "pw-loopback", "--capture-props",
                    std::string("media.class=Audio/Sink node.name=") + kSendName + " audio.position=[FL FR]",
                    "--playback-props",
                    std::string("media.class=Audio/Source node.name=") + kMicName + " audio.position=[FL FR]"},
                   120s);
  auto hw = AudioHardware::create();
  auto recorderHw = AudioHardware::create();  // the recorder: another application's connection
  std::string error;
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw, &error);
  ASSERT_TRUE(pipewire) << error;
  auto recorderPipewire = pipewire::PipeWireAudioHardware::connect(recorderHw, &error);
  ASSERT_TRUE(recorderPipewire) << error;
  ASSERT_TRUE(waitFor(
      [&] {
        return deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID) && deviceID(*hw, AudioInputManager::kVirtualMicFeederUID) &&
               deviceID(*hw, kMicName) && deviceID(*hw, kSendName) &&
               deviceID(*recorderHw, AudioInputManager::kVirtualMicDeviceUID) && deviceID(*recorderHw, kMicName);
      },
      20s))
      << "missing: " << (deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID) ? "" : "Orvella Mic ")
      << (deviceID(*hw, AudioInputManager::kVirtualMicFeederUID) ? "" : "the feeder ")
      << (deviceID(*hw, kMicName) ? "" : "the loopback's source ") << (deviceID(*hw, kSendName) ? "" : "the loopback's sink");

  // The test plays the microphone's signal into the loopback (a client of the engine's own
  // connection, so the stall holds it up too, as a real microphone's input would not be), noting
  // when each burst left.
  std::vector<double> sent(std::size_t(3 * kRecordSeconds * kRate / testing::kBurstEvery), -1);
  std::atomic<std::int64_t> sendFrame{0};
  auto sendDevice = hw->device(deviceID(*hw, kSendName));
  ASSERT_TRUE(sendDevice);
  AudioDeviceIOProcID sendID = 0;
  ASSERT_EQ(sendDevice->startIO(
                [&](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList* out) {
                  if (!out) return;
                  const double now = secondsSince(origin, SteadyClock::now());
                  const std::int64_t first = sendFrame.fetch_add(cycle.frameCount);
                  for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
                    auto* p = static_cast<float*>(out->buffers[b].data);
                    for (std::uint32_t i = 0; i < cycle.frameCount; ++i) p[i] = testing::burstSignalAt(first + i);
                  }
                  constexpr std::int64_t every = testing::kBurstEvery;
                  for (std::int64_t n = (first + every - 1) / every * every; n < first + cycle.frameCount; n += every) {
                    if (std::size_t(n / every) < sent.size()) sent[std::size_t(n / every)] = now + double(n - first) / kRate;
                  }
                },
                sendID),
            noErr);

  // The recorder: the raw microphone and "Orvella Mic" side by side.
  Track raw, orvella;
  raw.reserve(2 * kRecordSeconds);
  orvella.reserve(2 * kRecordSeconds);
  auto recordInto = [&](Track& track) {
    return [&track, origin](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
      if (in && in->numberBuffers > 0) {
        track.receive(static_cast<const float*>(in->buffers[0].data), cycle.frameCount,
                      secondsSince(origin, SteadyClock::now()));
      }
    };
  };
  auto rawDevice = recorderHw->device(deviceID(*recorderHw, kMicName));
  auto micDevice = recorderHw->device(deviceID(*recorderHw, AudioInputManager::kVirtualMicDeviceUID));
  ASSERT_TRUE(rawDevice && micDevice);
  AudioDeviceIOProcID rawID = 0, recvID = 0;

  NoiseSettings noise;
  noise.reductionStrength = 0.5;  // the spectral suppressor in the chain
  AudioInputManager manager(AudioInputManager::Environment{hw, {}});
  ASSERT_TRUE(manager.selectedDevice());
  ASSERT_EQ(manager.selectedDevice()->uid, kMicName);
  manager.setNoise(noise);
  manager.setSendToVirtualMic(true);

  const fs::path recording = fs::temp_directory_path() / ("orvella-mic-load-" + std::to_string(::getpid()) + ".wav");
  // Witnesses of the machine's own stalls of real-time threads, on every processor the test may use.
  pipewire::testing::MachineStalls machine(origin);
  BusyLoad load(kBusyProcesses, 60);
  Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                  "--format", "f32", recording.string()},
                 std::chrono::seconds(int(kRecordSeconds) + 2));
  ASSERT_TRUE(runMainUntil([&] { return manager.virtualMicConsumerActive(); }, 5s));
  ASSERT_EQ(rawDevice->startIO(recordInto(raw), rawID), noErr);
  ASSERT_EQ(micDevice->startIO(recordInto(orvella), recvID), noErr);

  runMainUntil([] { return false; }, 15s);
  const double stalledAt = secondsSince(origin, SteadyClock::now());
  AudioEngine* engine = AudioInputManagerProbe::processEngine(manager);
  ASSERT_TRUE(engine);
  engine->stallNextCycleForTesting(300ms);
  runMainUntil([&] { return !record.running(); }, 20s);
  const AudioRingBuffer& ring = AudioInputManagerProbe::ring(manager);
  std::printf("busy processes: %zu; capture ring: %lld underruns, %lld overruns\n", load.size(),
              static_cast<long long>(ring.underruns()), static_cast<long long>(ring.overruns()));
  micDevice->stopIO(recvID);
  rawDevice->stopIO(rawID);
  sendDevice->stopIO(sendID);
  machine.stop();

  const auto rawGaps = zeroRuns(raw.samples);
  const auto orvellaGaps = zeroRuns(orvella.samples);
  std::printf("recorded %.1f s of the raw microphone (%zu gaps, cycles of %zu frames) and %.1f s of Orvella Mic (%zu gaps, "
              "cycles of %zu frames)\n",
              double(raw.samples.size()) / kRate, rawGaps.size(), raw.typicalCycle(), double(orvella.samples.size()) / kRate,
              orvellaGaps.size(), orvella.typicalCycle());
  ASSERT_GT(double(orvella.samples.size()), (kRecordSeconds - 10) * kRate) << "the recorder received too little";

  // Each burst's delay from the raw microphone to Orvella Mic.
  std::vector<Burst> bursts;
  {
    const auto rawOnsets = testing::burstOnsets(raw.samples);
    std::vector<double> rawTimes;
    for (std::size_t n : rawOnsets) rawTimes.push_back(raw.timeOf(n));
    for (std::size_t n : testing::burstOnsets(orvella.samples)) {
      const double t = orvella.timeOf(n);
      auto it = std::upper_bound(rawTimes.begin(), rawTimes.end(), t);
      if (it == rawTimes.begin()) continue;
      --it;
      if (t - *it < 0.2) bursts.push_back({*it, t - *it});
    }
  }
  // The stand-in's own path, from the test's player to the raw microphone: for the record (a
  // stall of the player can leave that path a cycle longer, which is none of Orvella's delay).
  {
    std::vector<double> upstreamBefore, upstreamAfter;
    for (std::size_t n : testing::burstOnsets(raw.samples)) {
      const double t = raw.timeOf(n);
      double best = 1;
      for (double s : sent) {
        if (s >= 0 && t - s >= 0 && t - s < best) best = t - s;
      }
      if (best >= 0.25) continue;
      if (t > stalledAt - 10 && t < stalledAt) upstreamBefore.push_back(best);
      if (t > stalledAt + 1) upstreamAfter.push_back(best);
    }
    auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    std::printf("the stand-in's own path (player to raw microphone): %.1f ms before the stall, %.1f ms after it\n",
                median(upstreamBefore) * 1000, median(upstreamAfter) * 1000);
  }
  std::vector<double> before;
  for (const Burst& b : bursts) {
    if (b.at > stalledAt - 10 && b.at < stalledAt) before.push_back(b.delay);
  }
  ASSERT_GE(before.size(), 20u) << "too few bursts arrived before the stall";
  std::nth_element(before.begin(), before.begin() + std::ptrdiff_t(before.size() / 2), before.end());
  const double steady = before[before.size() / 2];

  // Whether the raw microphone was disturbed where it would explain something "Orvella Mic" shows
  // over [from, to]: at the same instant (the recorder itself was held up) or a steady delay
  // earlier (the microphone was).
  auto rawExplains = [&](double from, double to) {
    return raw.disturbed(from - 0.06, to + 0.06, rawGaps) || raw.disturbed(from - steady - 0.03, to - steady + 0.03, rawGaps);
  };

  // Whether the machine held up a real-time thread on the path to what the recorder received over
  // [from, to]: for at least a cycle (every ring on the path keeps a cycle's margin, so a shorter
  // stall costs nothing), from a steady delay and a cycle before `from` (when that audio entered
  // the path) to `to`.
  const double cycleSeconds = double(kCycle) / kRate;
  auto machineExplains = [&](double from, double to) { return machine.within(from - steady - cycleSeconds, to, cycleSeconds); };

  // Gaps: every gap of Orvella Mic away from the stall needs one of the raw microphone's, or a
  // stall of the machine's own on its way (the raw microphone's path runs on other processors and
  // does not always meet it). Before the first burst came through, the engine was still starting.
  const double established = bursts.empty() ? 0 : bursts.front().at + bursts.front().delay;
  int unexplained = 0;
  for (const auto& [at, length] : orvellaGaps) {
    const double when = orvella.timeOf(at), until = orvella.timeOf(at + length);
    if (when < established) {
      std::printf("  Orvella Mic: zeros at %+.3f s for %.1f ms, before the first burst came through\n", when - stalledAt,
                  double(length) / kRate * 1000);
      continue;
    }
    const bool stall = when >= stalledAt - 0.1 && when <= stalledAt + 1.5;
    const bool raw = !stall && rawExplains(when, until);
    const auto held = stall || raw ? std::nullopt : machineExplains(when, until);
    unexplained += !stall && !raw && !held;
    char machineSaid[96] = "";
    if (held) {
      std::snprintf(machineSaid, sizeof machineSaid, " (the machine held a real-time thread %.1f ms at %+.3f s)",
                    held->length * 1000, held->at - stalledAt);
    }
    if (!stall && !raw && !held) {  // for the record: the witnesses' shorter stalls on its way
      for (const auto& s : machine.stalls(0.002)) {
        if (s.at <= until && s.at + s.length >= when - steady - cycleSeconds) {
          std::printf("  (a witness woke %.1f ms late %.1f ms before this gap)\n", s.length * 1000, (when - s.at) * 1000);
        }
      }
    }
    std::printf("  Orvella Mic: zeros at %+.3f s (stall at 0) for %.1f ms%s\n", when - stalledAt, double(length) / kRate * 1000,
                stall  ? " (the stall)"
                : raw  ? " (the raw microphone's too)"
                : held ? machineSaid
                       : " (NOT the raw microphone's, nor the machine's)");
  }
  {
    // How much of the recording a stall of the machine's could excuse: a gap beginning within a
    // steady delay and a cycle after a stall began.
    const auto stalls = machine.stalls(cycleSeconds);
    double longest = 0, covered = 0, coveredTo = established;
    const double end = orvella.timeOf(orvella.samples.size());
    for (const auto& s : stalls) {
      longest = std::max(longest, s.length);
      const double from = std::max(s.at, coveredTo), to = std::min(s.at + s.length + steady + cycleSeconds, end);
      if (to > from) covered += to - from;
      coveredTo = std::max(coveredTo, to);
    }
    std::printf("the machine held real-time threads for a cycle or longer %zu times (longest %.1f ms); a stall could "
                "excuse a gap in %.0f %% of the recording%s\n",
                stalls.size(), longest * 1000, 100 * covered / std::max(end - established, 1e-9),
                machine.available() ? "" : "; no witnesses (no real-time priority)");
  }
  for (const auto& [at, length] : rawGaps) {
    std::printf("  raw microphone: zeros at %+.3f s for %.1f ms\n", raw.timeOf(at) - stalledAt, double(length) / kRate * 1000);
  }

  // pw-record, a client beside ours: its gaps, for the record (where "Orvella Mic" itself had none
  // at that moment, the gap is pw-record's own thread's).
  if (const auto wav = readWav(recording)) {
    const auto runs = zeroRuns(wav->channels[0]);
    std::size_t zeroSamples = 0;
    for (const auto& [at, length] : runs) zeroSamples += length;
    std::printf("pw-record: %.1f s recorded, %zu runs of exact zeros, %.3f s in all\n", double(wav->frames()) / kRate,
                runs.size(), double(zeroSamples) / kRate);
    EXPECT_GT(double(wav->frames()), (kRecordSeconds - 10) * kRate) << "pw-record received too little";
  } else {
    ADD_FAILURE() << "pw-record left no recording";
  }
  fs::remove(recording);

  // The delay: in its band before the stall once settled, back in it within a second, and in it
  // afterwards. A burst the raw microphone's disturbance explains is left out (it came late to the
  // recorder, or not at all).
  double recovered = -1;
  int aboveBefore = 0, aboveAfter = 0;
  for (const Burst& b : bursts) {
    if (b.delay <= kBand || rawExplains(b.at, b.at + b.delay)) continue;
    if (b.at + b.delay >= established + kSettleSeconds && b.at < stalledAt - 0.1) ++aboveBefore;
    if (b.at > stalledAt + 1.0) ++aboveAfter;
  }
  for (const Burst& b : bursts) {
    if (b.at < stalledAt) continue;
    if (recovered < 0 && b.delay <= kBand) recovered = b.at - stalledAt;
    if (b.delay > kBand && !rawExplains(b.at, b.at + b.delay) && b.at <= stalledAt + 1.0) recovered = -1;
  }
  std::printf("delay from the raw microphone: steady %.1f ms before the stall; band %.1f ms; back in it %s after the stall\n",
              steady * 1000, kBand * 1000,
              recovered < 0 ? "never" : (std::to_string(int(recovered * 1000)) + " ms").c_str());
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    if (i == 0 || std::fabs(bursts[i].delay - bursts[i - 1].delay) > 0.002) {
      std::printf("  from %+.2f s (stall at 0): %.1f ms\n", bursts[i].at - stalledAt, bursts[i].delay * 1000);
    }
  }
  EXPECT_EQ(unexplained, 0) << "Orvella Mic dropped out where the raw microphone did not";
  EXPECT_LE(steady, kBand) << "the steady delay is above its band";
  EXPECT_EQ(aboveBefore, 0) << "bursts above the band before the stall";
  EXPECT_GE(recovered, 0) << "the delay never came back into its band";
  EXPECT_LE(recovered, 1.0) << "the delay took more than a second to come back into its band";
  EXPECT_EQ(aboveAfter, 0) << "bursts above the band once it had come back";
}

}  // namespace
}  // namespace orvella
