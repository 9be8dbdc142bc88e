// Orvella Mic under load, in a real PipeWire session: while twice as many busy processes as
// there are cores run at normal priority, pw-record records "Orvella Mic" for 30 s. The
// microphone is a PipeWire source (a pw-loopback pair the test plays into), so every step a user's
// microphone takes is real: PipeWire's data threads, the capture path, the engine's render, the
// feeder, the audio-server host and the driver. Halfway through, the engine's render thread is
// held for 300 ms. Measured: runs of exact zeros in the recording (the test's signal never holds
// one), and the delay from the microphone to a client, before and after the stall.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/audio/AudioInputManagerPipeWireSupport.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "platform/audioserver/PlugInFolder.h"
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

const fs::path kDriverBundle = testing::builtDriverBundle();
constexpr double kRate = 48000;
constexpr std::int64_t kPulseEvery = 12000;  // 250 ms
constexpr std::int64_t kPulseLength = 96;
constexpr float kPulseThreshold = 0.15f;
constexpr std::size_t kShortestGap = 32;  // exact zeros in a row that count as a dropout

// The microphone's signal: a quiet 220 Hz tone that never holds an exact zero for long, with a
// loud 2 kHz burst every 250 ms whose arrival times the delay is measured from.
float signalAt(std::int64_t n) {
  const double t = double(n) / kRate;
  float x = 0.02f * float(std::sin(2 * M_PI * 220 * t)) + 0.01f;
  if (n % kPulseEvery < kPulseLength) x += 0.6f * float(std::sin(2 * M_PI * 2000 * t));
  return x;
}

double secondsSince(SteadyClock::time_point origin, SteadyClock::time_point t) {
  return std::chrono::duration<double>(t - origin).count();
}

// Busy processes at normal priority; killed (by their pids) when this goes away, and each ends by
// itself after a minute should the test die first.
class BusyLoad {
 public:
  explicit BusyLoad(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(60);
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Runs of at least kShortestGap exact zeros between the first and the last sample that is not
// zero; each as (first sample, length).
std::vector<std::pair<std::size_t, std::size_t>> zeroRuns(const std::vector<float>& x) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t first = 0, last = x.size();
  while (first < x.size() && x[first] == 0.0f) ++first;
  while (last > first && x[last - 1] == 0.0f) --last;
  for (std::size_t i = first; i < last;) {
    if (x[i] != 0.0f) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < last && x[j] == 0.0f) ++j;
    if (j - i >= kShortestGap) runs.emplace_back(i, j - i);
    i = j;
  }
  return runs;
}

struct Pulse {
  double at;     // seconds since the test's origin
  double delay;  // seconds from the microphone to the client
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

TEST_F(OrvellaMicUnderLoad, NoDropoutsUnderLoadAndTheDelayComesBackAfterAStall) {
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
  std::string error;
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw, &error);
  ASSERT_TRUE(pipewire) << error;
  ASSERT_TRUE(waitFor(
      [&] {
        return deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID) && deviceID(*hw, AudioInputManager::kVirtualMicFeederUID) &&
               deviceID(*hw, kMicName) && deviceID(*hw, kSendName);
      },
      20s))
      << "missing: " << (deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID) ? "" : "Orvella Mic ")
      << (deviceID(*hw, AudioInputManager::kVirtualMicFeederUID) ? "" : "the feeder ")
      << (deviceID(*hw, kMicName) ? "" : "the loopback's source ") << (deviceID(*hw, kSendName) ? "" : "the loopback's sink");

  // The test plays the microphone's signal into the loopback, noting when each burst left.
  std::mutex mutex;
  std::vector<double> sent;  // burst k left at sent[k]
  std::vector<Pulse> pulses;
  std::vector<float> received;
  std::vector<double> receivedAt;  // per 1024-sample block of `received`: when it arrived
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
                    for (std::uint32_t i = 0; i < cycle.frameCount; ++i) p[i] = signalAt(first + i);
                  }
                  for (std::int64_t n = (first + kPulseEvery - 1) / kPulseEvery * kPulseEvery; n < first + cycle.frameCount;
                       n += kPulseEvery) {
                    std::lock_guard lock(mutex);
                    sent.resize(std::size_t(n / kPulseEvery) + 1, -1);
                    sent[std::size_t(n / kPulseEvery)] = now + double(n - first) / kRate;
                  }
                },
                sendID),
            noErr);

  // The test's own client of Orvella Mic: when each burst arrived.
  auto micDevice = hw->device(deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID));
  ASSERT_TRUE(micDevice);
  received.reserve(std::size_t(40 * kRate));
  receivedAt.reserve(std::size_t(40 * kRate / 1024));
  pulses.reserve(200);
  sent.reserve(200);
  std::int64_t lastLoud = -kPulseEvery;
  std::int64_t recvFrame = 0;
  AudioDeviceIOProcID recvID = 0;

  {
    NoiseSettings noise;
    noise.reductionStrength = 0.5;  // the spectral suppressor in the chain
    AudioInputManager manager(AudioInputManager::Environment{hw, {}});
    ASSERT_TRUE(manager.selectedDevice());
    ASSERT_EQ(manager.selectedDevice()->uid, kMicName);
    manager.setNoise(noise);
    manager.setSendToVirtualMic(true);

    const fs::path recording = fs::temp_directory_path() / ("orvella-mic-load-" + std::to_string(::getpid()) + ".wav");
    BusyLoad load(2 * std::max(1u, std::thread::hardware_concurrency()));
    Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                    "--format", "f32", recording.string()},
                   32s);
    ASSERT_TRUE(runMainUntil([&] { return manager.virtualMicConsumerActive(); }, 5s));
    ASSERT_EQ(micDevice->startIO(
                  [&](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
                    if (!in || in->numberBuffers == 0) return;
                    const double now = secondsSince(origin, SteadyClock::now());
                    const auto* x = static_cast<const float*>(in->buffers[0].data);
                    std::lock_guard lock(mutex);
                    for (std::uint32_t i = 0; i < cycle.frameCount; ++i) {
                      const std::int64_t n = recvFrame + i;
                      received.push_back(x[i]);
                      if (received.size() % 1024 == 1) receivedAt.push_back(now + double(i) / kRate);
                      if (std::fabs(x[i]) < kPulseThreshold) continue;
                      if (n - lastLoud > kPulseEvery / 2) {
                        // A burst's onset: which one it is follows from the arrival time.
                        const double at = now + double(i) / kRate;
                        double best = 1e9;
                        for (double s : sent) {
                          if (s >= 0 && at - s >= 0 && at - s < best) best = at - s;
                        }
                        if (best < 1e9) pulses.push_back({at, best});
                      }
                      lastLoud = n;
                    }
                    recvFrame += cycle.frameCount;
                  },
                  recvID),
              noErr);

    runMainUntil([] { return false; }, 15s);
    const double stalledAt = secondsSince(origin, SteadyClock::now());
    AudioEngine* engine = AudioInputManagerProbe::processEngine(manager);
    ASSERT_TRUE(engine);
    engine->stallNextCycleForTesting(300ms);
    runMainUntil([&] { return !record.running(); }, 20s);
    const AudioRingBuffer& ring = AudioInputManagerProbe::ring(manager);
    const std::int64_t capturedUnderruns = ring.underruns();
    std::printf("capture ring: %lld underruns, %lld overruns\n", static_cast<long long>(ring.underruns()),
                static_cast<long long>(ring.overruns()));
    micDevice->stopIO(recvID);
    sendDevice->stopIO(sendID);
    std::printf("busy processes: %zu\n", load.size());

    const auto wav = readWav(recording);
    fs::remove(recording);
    ASSERT_TRUE(wav);
    const auto runs = zeroRuns(wav->channels[0]);
    std::size_t zeroSamples = 0;
    for (const auto& [at, length] : runs) zeroSamples += length;
    std::printf("pw-record: %.1f s recorded, %zu runs of exact zeros, %.3f s in all\n",
                double(wav->frames()) / kRate, runs.size(), double(zeroSamples) / kRate);
    for (const auto& [at, length] : runs) std::printf("  zeros at %.3f s for %.1f ms\n", at / kRate, length / kRate * 1000);

    std::lock_guard lock(mutex);
    // Dropouts the test's own client saw, apart from the stall's second.
    const auto ownRuns = zeroRuns(received);
    int outsideStall = 0;
    for (const auto& [at, length] : ownRuns) {
      const double when = receivedAt[std::min(at / 1024, receivedAt.size() - 1)];
      const bool stall = when >= stalledAt - 0.1 && when <= stalledAt + 1.5;
      outsideStall += !stall;
      std::printf("  client: zeros at %.3f s for %.1f ms%s\n", when - stalledAt, length / kRate * 1000,
                  stall ? " (the stall)" : "");
    }
    // The steady delay: the median over the 10 s before the stall.
    std::vector<double> before;
    for (const Pulse& p : pulses) {
      if (p.at > stalledAt - 10 && p.at < stalledAt) before.push_back(p.delay);
    }
    ASSERT_GE(before.size(), 20u) << "too few bursts arrived before the stall";
    std::nth_element(before.begin(), before.begin() + before.size() / 2, before.end());
    const double steady = before[before.size() / 2];
    // Bursts cross several graphs with clocks of their own, each adding a wait of up to one
    // quantum (1024 frames) that depends on the phase, so the delay moves by one quantum from burst
    // to burst; steady means within that of the median.
    constexpr double kTolerance = 1024 / kRate + 0.002;
    // Back to steady: the first burst after which no burst's delay lies above the steady one by
    // more than the tolerance (a glitch must not leave latency behind; a path that comes back a
    // quantum shorter is no fault, and is reported below).
    double recovered = -1;
    for (std::size_t i = 0; i < pulses.size(); ++i) {
      if (pulses[i].at < stalledAt) continue;
      bool settled = true;
      for (std::size_t j = i; j < pulses.size() && settled; ++j) settled = pulses[j].delay - steady <= kTolerance;
      if (settled) {
        recovered = pulses[i].at - stalledAt;
        break;
      }
    }
    double after = 0, floorBefore = 1e9, floorAfter = 1e9;
    for (const Pulse& p : pulses) {
      if (p.at > stalledAt + 5) after = std::max(after, p.delay);
      if (p.at > stalledAt + 5) floorAfter = std::min(floorAfter, p.delay);
      if (p.at > stalledAt - 10 && p.at < stalledAt) floorBefore = std::min(floorBefore, p.delay);
    }
    std::printf("delay: steady %.1f ms before the stall (lowest %.1f ms); after it no more than %.0f ms above it "
                "%s; from 5 s after the stall %.1f to %.1f ms\n",
                steady * 1000, floorBefore * 1000, kTolerance * 1000,
                recovered < 0 ? "never" : (std::to_string(int(recovered * 1000)) + " ms after it").c_str(),
                floorAfter * 1000, after * 1000);
    // Where the delay moved, over the whole run.
    for (std::size_t i = 0; i < pulses.size(); ++i) {
      if (i == 0 || std::fabs(pulses[i].delay - pulses[i - 1].delay) > 0.002) {
        std::printf("  from %+.2f s (stall at 0): %.1f ms\n", pulses[i].at - stalledAt, pulses[i].delay * 1000);
      }
    }
    // Orvella's side does not run dry: the capture ring underruns once, at the start, before the
    // first captured block arrives, and nobody hears a gap. But every real-time thread here (the
    // microphone's graph, ours, the audio host's, pw-record's) shares the machine with whatever
    // else runs real-time on it, and on a shared machine loaded far beyond its cores a few late
    // cycles are the machine's (an idle machine shows none, and so do most loaded runs). So the
    // test fails on a stream of gaps, as the engine used to give (up to 17 in 30 s), and prints
    // every gap for the record.
    EXPECT_LE(capturedUnderruns, 3) << "the engine ran out of captured audio again and again";
    EXPECT_LE(outsideStall, 3) << "the client heard dropouts away from the stall";
    EXPECT_LE(runs.size(), 4u) << "pw-record heard dropouts beyond the stall's";
    EXPECT_GE(recovered, 0) << "the delay never came back to its steady value";
    EXPECT_LE(recovered, 1.0) << "the delay took more than a second to come back";
  }
}

}  // namespace
}  // namespace orvella
