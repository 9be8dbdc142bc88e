// Orvella's virtual microphone in a real PipeWire session: the audio-server service runs the
// built OrvellaMic.driver, the audio manager sees its devices only through PipeWire, processes a
// noisy clip from a simulated microphone and plays it into the feeder, and PipeWire's own
// recorder (pw-record) records "Orvella Mic". The recording must hold the processed voice: the
// same take through the same chain into a simulated feeder on the virtual clock is the reference.
// The consumer poll starts the engine when the recorder starts reading and stops it after the
// keep-alive once it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "app/audio/AudioInputManagerPipeWireSupport.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "platform/audioserver/AudioHostService.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/privilege/ChildProcess.h"
#include "platform/privilege/FakePrivilegeRunner.h"
#include "platform/pipewire/PipeWireProviderTest.h"
#include "platform/runtime/MainLoop.h"
#include "platform/testing/SharedFixtures.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using pipewire::testing::Process;
using pipewire::testing::waitFor;
using testing::deviceID;
using testing::runMainUntil;
namespace fs = std::filesystem;

const fs::path kNoisy = fs::path(ORVELLA_AUDIO_DIR) / "long" / "clean_9utt__train_fs157873__snrp05dB.wav";
const fs::path kDriverBundle = testing::builtDriverBundle();
constexpr std::size_t kRate = 48000;
constexpr std::size_t kBlock = 480;  // 10 ms

// Left out of ThreadSanitizer's checks: it only reads finished recordings on the test's own
// thread, and the alignments below call it some billion times, which instrumented took most of
// the half minute each of these tests spent in the ThreadSanitizer build.
__attribute__((no_sanitize("thread"))) double dot(const float* a, const float* b, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += double(a[i]) * b[i];
  return s;
}

// The delay of `reference` inside `recorded`: first to a block by the blocks' levels, then to the
// sample by the waveforms around it.
std::optional<std::size_t> delayOf(const std::vector<float>& reference, const std::vector<float>& recorded,
                                   std::size_t from, std::size_t length) {
  auto envelope = [](const std::vector<float>& x) {
    std::vector<double> e;
    for (std::size_t b = 0; b + kBlock <= x.size(); b += kBlock) e.push_back(std::sqrt(dot(&x[b], &x[b], kBlock)));
    return e;
  };
  const auto re = envelope(reference), ce = envelope(recorded);
  const std::size_t first = from / kBlock, blocks = length / kBlock;
  if (first + blocks > re.size() || blocks > ce.size()) return std::nullopt;
  std::size_t bestBlock = 0;
  double best = -1;
  for (std::size_t lag = 0; lag + first + blocks <= ce.size(); ++lag) {
    double c = 0;
    for (std::size_t b = 0; b < blocks; ++b) c += re[first + b] * ce[first + lag + b];
    if (c > best) best = c, bestBlock = lag;
  }
  std::optional<std::size_t> delay;
  best = -1e300;
  const std::size_t low = bestBlock > 0 ? (bestBlock - 1) * kBlock : 0;
  for (std::size_t lag = low; lag <= (bestBlock + 1) * kBlock && from + lag + length <= recorded.size(); ++lag) {
    const double c = dot(&reference[from], &recorded[from + lag], length);
    if (c > best) best = c, delay = lag;
  }
  return delay;
}

// One quarter second of the reference found in the recording on its own: its lag, and how well it
// matches there.
constexpr std::size_t kQuarterSecond = kRate / 4;
struct Aligned {
  std::ptrdiff_t lag = -1;  // -1: no voice in the reference here
  double correlation = 1;
};

// The windows of `reference` in [from, to), each aligned within `span` samples of `delay`.
std::vector<Aligned> alignWindows(const std::vector<float>& reference, const std::vector<float>& recorded,
                                  std::size_t delay, std::size_t from, std::size_t to, std::size_t window,
                                  std::ptrdiff_t span) {
  std::vector<Aligned> aligned;
  for (std::size_t w = from; w + window <= to; w += window) {
    Aligned a;
    const float* rw = &reference[w];
    if (10 * std::log10(dot(rw, rw, window) / double(window) + 1e-12) < -40) {
      aligned.push_back(a);
      continue;
    }
    double best = -1e300;
    const auto low = std::max<std::ptrdiff_t>(std::ptrdiff_t(delay) - span, 0), high = std::ptrdiff_t(delay) + span;
    for (std::ptrdiff_t lag = low; lag <= high && w + std::size_t(lag) + window <= recorded.size(); ++lag) {
      const double c = dot(rw, &recorded[w + std::size_t(lag)], window);
      if (c > best) best = c, a.lag = lag;
    }
    if (a.lag >= 0) {
      const float* xw = &recorded[w + std::size_t(a.lag)];
      a.correlation = best / std::sqrt(dot(rw, rw, window) * dot(xw, xw, window) + 1e-30);
    } else {
      a.correlation = 0;
    }
    aligned.push_back(a);
  }
  return aligned;
}

// The quarter seconds of `reference` in [from, to), each aligned within 4096 samples of `delay`.
std::vector<Aligned> alignQuarterSeconds(const std::vector<float>& reference, const std::vector<float>& recorded,
                                         std::size_t delay, std::size_t from, std::size_t to) {
  return alignWindows(reference, recorded, delay, from, to, kQuarterSecond, 4096);
}

// How well each voiced quarter second matches when its 25 ms pieces are aligned on their own, near
// the quarter's lag: PipeWire may match the rates of two clocks by resampling, which moves the
// waveform by a sample or two within a quarter second while the sound stays the same. Another
// sound (the raw microphone, two voices, silence) still matches poorly piece by piece.
std::vector<Aligned> alignQuarterSecondsPiecewise(const std::vector<float>& reference,
                                                  const std::vector<float>& recorded, std::size_t delay,
                                                  std::size_t from, std::size_t to) {
  constexpr std::size_t kPiece = kRate / 40;
  std::vector<Aligned> quarters = alignQuarterSeconds(reference, recorded, delay, from, to);
  std::size_t w = from;
  for (Aligned& q : quarters) {
    if (q.lag >= 0) {
      std::vector<double> pieces;
      for (const Aligned& p : alignWindows(reference, recorded, std::size_t(q.lag), w, w + kQuarterSecond, kPiece, 48)) {
        if (p.lag >= 0) pieces.push_back(p.correlation);
      }
      if (!pieces.empty()) {
        std::nth_element(pieces.begin(), pieces.begin() + std::ptrdiff_t(pieces.size() / 2), pieces.end());
        q.correlation = pieces[pieces.size() / 2];
      }
    }
    w += kQuarterSecond;
  }
  return quarters;
}

class OrvellaMicInPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    auto clip = readWav(kNoisy);
    if (!clip || clip->frames() < 6 * kRate) {
      ORVELLA_SHARED_FIXTURE_MISSING("test audio not found: " << kNoisy << " (ORVELLA_AUDIO_DIR)");
    }
    take_.assign(clip->channels[0].begin(), clip->channels[0].begin() + 6 * kRate);
    store_ = std::make_shared<MemoryDefaults>();
    store_->setString("lastAudioDeviceUID", "RoomMic_UID");
    DefaultsStore::setStandard(store_);
    LaunchArguments::set(std::vector<std::string>{});
    CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
    logPath_ = fs::temp_directory_path() / ("orvella-mic-pipewire-" + std::to_string(::getpid()) + ".log");
    DebugLog::setPathForTesting(logPath_.string());
  }
  void TearDown() override {
    DebugLog::flush();
    if (HasFailure()) {
      std::printf("the host's log:\n%s", pipewire::testing::fileText(serviceLog_).c_str());
      std::printf("the program's log:\n%s", pipewire::testing::fileText(logPath_).c_str());
    }
    fs::remove(serviceLog_);
    fs::remove(logPath_);
  }

  // A microphone that plays the take once from its first start, then silence.
  std::shared_ptr<SimulatedAudioDevice> addRoomMic(SimulatedAudioHardware& sim) {
    SimulatedDeviceConfig mic;
    mic.name = "Room Mic";
    mic.uid = "RoomMic_UID";
    mic.inputChannels = 1;
    mic.source = std::make_shared<GeneratedSignalSource>([this](std::int64_t first, std::uint32_t count, float* out) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::size_t>(first) + i;
        out[i] = n < take_.size() ? take_[n] : 0.0f;
      }
    });
    return sim.addDevice(std::move(mic));
  }

  // Waits until the service's devices are in `hw`; the microphone's id, or 0.
  static AudioObjectID awaitOrvellaMic(AudioHardware& hw) {
    auto idOf = [&](const char* uid) { return deviceID(hw, uid); };
    waitFor([&] { return idOf(AudioInputManager::kVirtualMicDeviceUID) && idOf(AudioInputManager::kVirtualMicFeederUID); },
            10s);
    return idOf(AudioInputManager::kVirtualMicFeederUID) ? idOf(AudioInputManager::kVirtualMicDeviceUID) : 0;
  }

  // The take through the manager's chain into a simulated feeder, on the virtual clock, while a
  // reader keeps the simulated virtual microphone running.
  std::vector<float> processedReference() {
    rt::DeterministicLoop loop;
    auto hw = AudioHardware::create();
    SimulatedAudioHardware sim(hw);
    addRoomMic(sim);
    auto virtualMic = sim.addDevice(SimulatedDeviceConfig{"Orvella Mic", AudioInputManager::kVirtualMicDeviceUID, 2, 0});
    auto feeder = sim.addDevice(
        SimulatedDeviceConfig{"Orvella Mic Feeder", AudioInputManager::kVirtualMicFeederUID, 0, 2, {}, true});
    feeder->keepReceived(take_.size() + kRate);
    AudioDeviceIOProcID reader = 0;
    virtualMic->startIO([](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {}, reader);
    {
      AudioInputManager manager(AudioInputManager::Environment{hw, {}});
      manager.setSendToVirtualMic(true);
      loop.advanceSeconds(1.0);  // the consumer poll sees the reader and starts the engine
      EXPECT_TRUE(AudioInputManagerProbe::processEngine(manager));
      loop.advanceSeconds(double(take_.size()) / kRate + 1.0);
    }
    virtualMic->stopIO(reader);
    loop.runUntilIdle();
    return feeder->received()[0];
  }

  std::vector<float> take_;
  std::shared_ptr<MemoryDefaults> store_;
  fs::path logPath_;
  const fs::path serviceLog_ = fs::temp_directory_path() / ("orvella-audio-host-" + std::to_string(::getpid()) + ".log");
};

TEST_F(OrvellaMicInPipeWire, PwRecordRecordsTheProcessedVoiceWhileOrvellaProcessesANoisyClip) {
  const std::vector<float> reference = processedReference();
  ASSERT_GE(reference.size(), take_.size());

  // The service with the driver, the manager on PipeWire's devices and the simulated microphone.
  audioserver::PlugInFolder folder{kDriverBundle};
  Process service({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string()}, 120s, false, serviceLog_);
  auto hw = AudioHardware::create();
  std::string error;
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw, &error);
  ASSERT_TRUE(pipewire) << error;
  SimulatedAudioHardware sim(hw);
  addRoomMic(sim);
  const AudioObjectID mic = awaitOrvellaMic(*hw);
  ASSERT_NE(mic, 0u) << "the service published no Orvella Mic";

  const fs::path recording = fs::temp_directory_path() / ("orvella-mic-pipewire-" + std::to_string(::getpid()) + ".wav");
  std::int64_t ringGlitches = 0;
  {
    AudioInputManager manager(AudioInputManager::Environment{hw, {}});
    EXPECT_TRUE(manager.virtualMicInstalled()) << "Orvella Mic seen through PipeWire";
    ASSERT_TRUE(manager.selectedDevice());
    EXPECT_EQ(manager.selectedDevice()->uid, "RoomMic_UID");
    manager.setSendToVirtualMic(true);

    const double seconds = double(take_.size()) / kRate + 2.5;
    Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                    "--format", "f32", recording.string()},
                   std::chrono::seconds(long(std::ceil(seconds))));
    ASSERT_TRUE(waitFor([&] { return pipewire::testing::runningSomewhere(*hw, mic); }, 10s));
    // The consumer poll sees the reader and starts the engine, which starts the microphone's take.
    ASSERT_TRUE(runMainUntil([&] { return manager.virtualMicConsumerActive(); }, 3s));
    ASSERT_TRUE(AudioInputManagerProbe::processEngine(manager));
    runMainUntil([&] { return !record.running(); }, rt::seconds(seconds + 1));
    // The simulated microphone's thread is no real-time thread: starved by a busy machine, it
    // lets the capture ring run dry or fall behind. Beyond the one underrun before the first
    // captured block, each such glitch is the engine's own doing, seen from inside.
    const AudioRingBuffer& ring = AudioInputManagerProbe::ring(manager);
    ringGlitches = std::max<std::int64_t>(ring.underruns() - 1, 0) + ring.overruns();
  }
  runMainUntil([] { return false; }, 100ms);
  const auto routed = [&] {
    DebugLog::flush();
    std::ifstream in(logPath_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("routing: process output → virtual mic") != std::string::npos && text.find("err=0") != std::string::npos;
  }();
  EXPECT_TRUE(routed) << "the engine played into the feeder found through PipeWire";

  const auto wav = readWav(recording);
  fs::remove(recording);
  ASSERT_TRUE(wav);
  const std::vector<float>& recorded = wav->channels[0];
  ASSERT_GT(recorded.size(), take_.size());

  // Compared from 1.5 s on (the suppressor has learnt the noise by then) for 4 s.
  const std::size_t from = 3 * kRate / 2, length = 4 * kRate;
  const auto delay = delayOf(reference, recorded, from, length);
  ASSERT_TRUE(delay) << "the processed voice is not in the recording";
  const float* r = &reference[from];
  const float* x = &recorded[from + *delay];
  const double levelDifference = 10 * std::log10(dot(x, x, length) / dot(r, r, length));
  EXPECT_NEAR(levelDifference, 0.0, 1.5);

  // Quarter seconds, each aligned on its own. Every voiced one must be the reference's; the only
  // excuse is a hiccup of an overloaded machine inside it, after which everything comes earlier or
  // later: the engine renders silence when the capture ring runs dry (the capture threads are no
  // real-time threads) and skips ahead when it lags, and a graph cycle far behind the driver's
  // clock restarts at the present. So the windows on either side of such a one are aligned
  // differently. Audio lost on the way through PipeWire (the feeder, the driver's ring, the
  // microphone, the recorder) leaves the alignment as it was. A few hiccups are tolerated; on an
  // idle machine there are none. A glitch of the capture ring (it ran dry, or skipped a backlog)
  // also ends at the alignment it started from (the ring brings the delay back within a second),
  // so a few windows around each one the ring counted are excused too; with none counted, every
  // loss fails.
  const std::size_t window = kQuarterSecond;
  // One more quarter second on either side, as neighbours of the first and the last.
  const std::vector<Aligned> aligned = alignQuarterSeconds(reference, recorded, *delay, from - window, from + length + window);
  auto good = [&](std::size_t i) { return aligned[i].lag >= 0 && aligned[i].correlation > 0.99; };
  int voiced = 0, hiccups = 0;
  std::string lost;
  int lostWindows = 0;
  for (std::size_t i = 1; i + 1 < aligned.size(); ++i) {
    if (aligned[i].lag < 0) continue;
    ++voiced;
    if (good(i)) continue;
    std::size_t before = i, after = i;
    while (before > 0 && !good(before)) --before;
    while (after + 1 < aligned.size() && !good(after)) ++after;
    if (good(before) && good(after) && aligned[before].lag != aligned[after].lag) {
      ++hiccups;
      continue;
    }
    ++lostWindows;
    lost += "\n  audio lost at " + std::to_string(double(from + (i - 1) * window) / kRate) + " s (correlation " +
            std::to_string(aligned[i].correlation) + ", alignment " + std::to_string(aligned[before].lag) + " / " +
            std::to_string(aligned[i].lag) + " / " + std::to_string(aligned[after].lag) + ")";
  }
  std::printf("delay %zu samples, level %+.2f dB, %d voiced quarter seconds, %d hiccups, %d lost, %lld ring glitches%s\n",
              *delay, levelDifference, voiced, hiccups, lostWindows, static_cast<long long>(ringGlitches), lost.c_str());
  EXPECT_LE(lostWindows, 5 * ringGlitches) << "audio lost where the engine saw no glitch:" << lost;
  EXPECT_GE(voiced, 10);
  EXPECT_LE(hiccups, 5);
  EXPECT_LE(2 * lostWindows, voiced) << "most of the voice comes through, however busy the machine";
}

TEST_F(OrvellaMicInPipeWire, TheEngineRunsWhileARecorderReadsOrvellaMicAndStopsAfterTheKeepAlive) {
  audioserver::PlugInFolder folder{kDriverBundle};
  Process service({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string()}, 120s, false, serviceLog_);
  auto hw = AudioHardware::create();
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw);
  ASSERT_TRUE(pipewire);
  SimulatedAudioHardware sim(hw);
  addRoomMic(sim);
  ASSERT_NE(awaitOrvellaMic(*hw), 0u);

  // 2 s instead of 20 s: the same poll, without waiting the full keep-alive.
  constexpr double kKeepAlive = 2;
  AudioInputManager manager(AudioInputManager::Environment{hw, {}, {}, kKeepAlive});
  ASSERT_TRUE(manager.virtualMicInstalled());
  manager.setSendToVirtualMic(true);
  EXPECT_FALSE(AudioInputManagerProbe::processEngine(manager)) << "panel closed, nobody reads";
  {
    const fs::path recording = fs::temp_directory_path() / ("orvella-keepalive-" + std::to_string(::getpid()) + ".wav");
    Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                    recording.string()},
                   3s);
    // The 0.7 s poll sees the reader and starts the engine, playing into the feeder.
    EXPECT_TRUE(runMainUntil([&] { return manager.virtualMicConsumerActive(); }, 3s));
    EXPECT_TRUE(AudioInputManagerProbe::processEngine(manager));
    runMainUntil([&] { return !record.running(); }, 5s);
    fs::remove(recording);
  }
  const auto ended = rt::now();
  // Kept for the keep-alive after the last tick that saw the reader, then stopped.
  EXPECT_TRUE(runMainUntil([&] { return !manager.virtualMicConsumerActive(); }, 5s));
  const double after = rt::secondsBetween(ended, rt::now());
  EXPECT_GE(after, kKeepAlive - 0.8);
  EXPECT_LE(after, kKeepAlive + 1.0);
  EXPECT_FALSE(AudioInputManagerProbe::processEngine(manager)) << "the engine stopped after the last reader";
  DebugLog::flush();
  const std::string log = pipewire::testing::fileText(logPath_);
  EXPECT_NE(log.find("virtual mic consumers: active"), std::string::npos);
  EXPECT_NE(log.find("virtual mic consumers: idle"), std::string::npos);
}

// The microphone is a PipeWire source (pw-play publishing a tone as "Returning Mic") whose node
// goes for a while, as an unplugged USB microphone's does, and comes back under the same name: the
// manager takes it up again at once, its gain shows once the node's volumes are known (they come
// after the node), and the processed tone resumes in the recording of "Orvella Mic" within a
// second of the microphone's return.
TEST_F(OrvellaMicInPipeWire, TheProcessedVoiceResumesWithinASecondOfTheMicrophoneComingBack) {
  const std::string micUID = "ReturningMic";
  store_->setString("lastAudioDeviceUID", micUID);
  const fs::path tone =
      pipewire::testing::writeTone("orvella-returning-mic-" + std::to_string(::getpid()) + ".wav", 440, 60, 0.25f);
  audioserver::PlugInFolder folder{kDriverBundle};
  Process service({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string()}, 120s, false, serviceLog_);
  auto hw = AudioHardware::create();
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw);
  ASSERT_TRUE(pipewire);
  auto plugIn = [&] {
    return std::make_unique<Process>(
        std::vector<std::string>{"pw-play", "-P",
                                 "{ media.class=Audio/Source node.name=" + micUID + " node.description=\"Returning Mic\" }",
                                 tone.string()},
        60s);
  };
  auto mic = plugIn();
  ASSERT_NE(awaitOrvellaMic(*hw), 0u);
  ASSERT_TRUE(waitFor([&] { return deviceID(*hw, micUID) != 0; }));

  const fs::path recording = fs::temp_directory_path() / ("orvella-returning-" + std::to_string(::getpid()) + ".wav");
  double away = 0;
  {
    AudioInputManager manager(AudioInputManager::Environment{hw, {}});
    auto selectedUID = [&] { return manager.selectedDevice() ? manager.selectedDevice()->uid : std::string(); };
    ASSERT_EQ(selectedUID(), micUID);
    manager.setSendToVirtualMic(true);
    Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                    "--format", "f32", recording.string()},
                   30s);
    ASSERT_TRUE(runMainUntil([&] { return manager.virtualMicConsumerActive(); }, 5s));
    runMainUntil([] { return false; }, 2s);

    mic.reset();  // unplugged
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(runMainUntil([&] { return !manager.selectedDeviceID(); }, 5s)) << "nothing left to select";
    runMainUntil([] { return false; }, 1s);
    mic = plugIn();  // plugged back
    ASSERT_TRUE(runMainUntil([&] { return deviceID(*hw, micUID) != 0; }, 5s));
    away = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    ASSERT_TRUE(runMainUntil([&] { return selectedUID() == micUID; }, 5s)) << "taken up again";
    EXPECT_TRUE(runMainUntil([&] { return manager.gainAdjustable(); }, 2s)) << "its gain is read once known";
    runMainUntil([] { return false; }, 2s);
    record.interrupt();
    record.wait();
  }
  fs::remove(tone);
  const auto wav = readWav(recording);
  fs::remove(recording);
  ASSERT_TRUE(wav);
  const std::vector<float>& recorded = wav->channels[0];

  // 10 ms blocks: the voice before, one silent gap while the microphone was away, the voice after.
  std::vector<bool> voiced;
  for (std::size_t b = 0; b + kBlock <= recorded.size(); b += kBlock) {
    voiced.push_back(pipewire::testing::rms(recorded, b, b + kBlock) > 1e-4);
  }
  const auto firstVoiced = std::find(voiced.begin(), voiced.end(), true);
  const auto lastVoiced = std::find(voiced.rbegin(), voiced.rend(), true).base();
  ASSERT_LT(firstVoiced, lastVoiced) << "no voice recorded";
  std::size_t gap = 0, longest = 0;
  for (auto it = firstVoiced; it != lastVoiced; ++it) {
    gap = *it ? 0 : gap + 1;
    longest = std::max(longest, gap);
  }
  const double gapSeconds = double(longest) * kBlock / kRate;
  std::printf("microphone away %.2f s, silent gap %.2f s: resumed %.2f s after its return\n", away, gapSeconds,
              gapSeconds - away);
  EXPECT_GT(gapSeconds, away - 0.2) << "the gap is the microphone's absence";
  EXPECT_LT(gapSeconds - away, 1.0) << "resumed within a second of the return";
  // The voice holds after the return: the last 1.5 s (but the recorder's end) are voiced, but for
  // a hiccup of a busy machine (not a steady loss), and carry the tone.
  const auto from = voiced.end() - 3 * kRate / kBlock / 2, to = voiced.end() - 10;
  const double share = double(std::count(from, to, true)) / double(to - from);
  EXPECT_GT(share, 0.9) << "the voice holds after the return";
  std::size_t run = 0, bestRun = 0, bestEnd = 0;
  for (auto it = from; it != to; ++it) {
    run = *it ? run + 1 : 0;
    if (run > bestRun) bestRun = run, bestEnd = std::size_t(it - voiced.begin()) + 1;
  }
  ASSERT_GE(bestRun, 30u);
  const std::vector<float> tail(recorded.begin() + std::ptrdiff_t((bestEnd - bestRun) * kBlock),
                                recorded.begin() + std::ptrdiff_t(bestEnd * kBlock));
  // The tone (a frame skipped here or there by the capture ring's latency bound moves the count of
  // zero crossings a little, so it is no test of sample continuity).
  EXPECT_NEAR(pipewire::testing::toneFrequency(tail, kRate), 440, 10);
}

// One click to a working "Orvella Mic": the installation (the real helper, without privileges,
// into folders of the test's own) puts the driver, the host and its unit in place; with no host
// running and no service manager for the user, the program runs the installed host itself,
// "Orvella Mic" appears in the session and pw-record records the processed voice from it; the
// program's end ends the host it started.
TEST_F(OrvellaMicInPipeWire, AfterTheInstallationTheProgramRunsTheHostAndOrvellaMicCarriesTheVoice) {
  const std::vector<float> reference = processedReference();
  const fs::path root = fs::temp_directory_path() / ("orvella-install-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path app = root / "Orvella.app" / "Contents";
  fs::create_directories(app / "MacOS");
  fs::create_directories(app / "Frameworks");
  fs::create_directories(app / "Resources");
  fs::copy_file(ORVELLA_AUDIO_HOST_EXECUTABLE, app / "MacOS" / "orvella-audio-host");
  fs::copy_file(ORVELLA_TEST_SYSTEM_LIBRARY, app / "Frameworks" / "liborvella_system.so");
  fs::copy(kDriverBundle, app / "Resources" / "OrvellaMic.driver", fs::copy_options::recursive);
  audioserver::AudioHostInstallation installation{root / "lib/orvella/Plug-Ins/HAL", root / "lib/orvella/AudioHost",
                                                  root / "lib/systemd/user"};

  auto hw = AudioHardware::create();
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw);
  ASSERT_TRUE(pipewire);
  SimulatedAudioHardware sim(hw);
  addRoomMic(sim);
  ASSERT_EQ(deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID), 0u) << "no host runs yet";

  auto runner = std::make_shared<privilege::FakePrivilegeRunner>();
  runner->handle([&](const std::vector<std::string>& argv) {
    std::vector<std::string> helper{ORVELLA_INSTALL_DRIVER_HELPER,          "--plugin-folder",
                                    installation.plugInFolder.string(),     "--host-folder",
                                    installation.hostFolder.string(),       "--unit-folder",
                                    installation.unitFolder.string()};
    helper.insert(helper.end(), argv.begin() + 1, argv.end());
    privilege::PrivilegedRunResult result;
    static_cast<privilege::ChildProcessResult&>(result) = privilege::ChildProcess::run(helper);
    return result;
  });
  audioserver::AudioHostService::Options hostOptions;
  hostOptions.installation = installation;
  hostOptions.serviceManager = audioserver::UserServiceManager::systemd();  // none runs in this session
  hostOptions.published = [&] { return deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID) != 0; };
  auto audioHost = std::make_shared<audioserver::AudioHostService>(std::move(hostOptions));
  ASSERT_FALSE(audioserver::UserServiceManager::systemd()->available());

  const fs::path recording = fs::temp_directory_path() / ("orvella-installed-" + std::to_string(::getpid()) + ".wav");
  pid_t host = 0;
  {
    AudioInputManager::Environment environment{hw, {}};
    environment.micDriver = {app.parent_path(), installation.plugInFolder, runner, {}, audioHost};
    AudioInputManager manager(std::move(environment));
    EXPECT_FALSE(manager.virtualMicInstalled());
    manager.installVirtualMicDriver();
    ASSERT_TRUE(runMainUntil([&] { return !manager.installingVirtualMic() && manager.virtualMicInstalled(); }, 20s))
        << (manager.engineStatus() ? *manager.engineStatus() : "no status");
    EXPECT_EQ(manager.engineStatus(), std::nullopt);
    ASSERT_TRUE(audioHost->childProcessID());
    host = *audioHost->childProcessID();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(host) + "/exe", ec), installation.hostExecutable())
        << "the installed host runs, not the bundle's";
    const auto sources = pipewire::testing::run({"pactl", "list", "sources", "short"}).output;
    EXPECT_NE(sources.find(AudioInputManager::kVirtualMicDeviceUID), std::string::npos) << sources;

    manager.setSendToVirtualMic(true);
    const double seconds = double(take_.size()) / kRate + 1.5;
    Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                    "--format", "f32", recording.string()},
                   std::chrono::seconds(long(std::ceil(seconds))));
    ASSERT_TRUE(runMainUntil([&] { return manager.virtualMicConsumerActive(); }, 5s));
    runMainUntil([&] { return !record.running(); }, rt::seconds(seconds + 1));
  }
  // The program ends: so does the host it started, and "Orvella Mic" with it.
  audioHost->stop();
  EXPECT_NE(::kill(host, 0), 0) << "the host ended with the program";
  EXPECT_TRUE(waitFor([&] { return deviceID(*hw, AudioInputManager::kVirtualMicDeviceUID) == 0; }));
  fs::remove_all(root);

  const auto wav = readWav(recording);
  fs::remove(recording);
  ASSERT_TRUE(wav);
  const std::vector<float>& recorded = wav->channels[0];
  const std::size_t from = 3 * kRate / 2, length = 3 * kRate;
  ASSERT_GT(recorded.size(), from + length);
  const auto delay = delayOf(reference, recorded, from, length);
  ASSERT_TRUE(delay) << "the processed voice is not in the recording";
  // Quarter seconds matched on their own, so that a hiccup of a busy machine (which moves
  // everything after it) spoils only the one it falls in; and piece by piece, so that a session
  // that matches two clocks' rates by resampling does not count as another sound. The raw
  // microphone scores under 0.4 here, two copies of the voice under 0.85.
  int voiced = 0, matching = 0;
  std::string quarters;
  for (const auto& a : alignQuarterSecondsPiecewise(reference, recorded, *delay, from, from + length)) {
    if (a.lag < 0) continue;
    ++voiced;
    matching += a.correlation > 0.95;
    quarters += " " + std::to_string(a.correlation).substr(0, 5) + "@" + std::to_string(a.lag);
  }
  std::printf("processed voice at %zu samples, %d of %d voiced quarter seconds match\n", *delay, matching, voiced);
  EXPECT_GE(voiced, 6);
  EXPECT_GE(matching * 4, voiced * 3)
      << "what Orvella Mic carries is the processed voice; the quarter seconds (correlation@lag):" << quarters
      << "; the recording: " << recorded.size() << " frames at "
      << 10 * std::log10(dot(&recorded[from], &recorded[from], length) / double(length) + 1e-12) << " dBFS";
}

// The full 20 s keep-alive, on the virtual clock: PipeWire, the service and the recorder run in
// real time, while the manager's ticks run only as the test moves its clock, so the 20 s after the
// recording ends pass at once.
TEST_F(OrvellaMicInPipeWire, TheEngineStopsTwentySecondsAfterTheRecordingEnds) {
  audioserver::PlugInFolder folder{kDriverBundle};
  Process service({ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder.path().string()}, 120s, false, serviceLog_);
  rt::DeterministicLoop loop;
  auto hw = AudioHardware::create();
  auto pipewire = pipewire::PipeWireAudioHardware::connect(hw);
  ASSERT_TRUE(pipewire);
  SimulatedAudioHardware sim(hw);
  addRoomMic(sim);
  const AudioObjectID mic = awaitOrvellaMic(*hw);
  ASSERT_NE(mic, 0u);

  AudioInputManager manager(AudioInputManager::Environment{hw, {}});
  manager.setSendToVirtualMic(true);
  loop.advanceSeconds(1.4);
  EXPECT_FALSE(AudioInputManagerProbe::processEngine(manager)) << "panel closed, nobody reads";
  {
    const fs::path recording = fs::temp_directory_path() / ("orvella-keepalive20-" + std::to_string(::getpid()) + ".wav");
    Process record({"pw-record", "--target", AudioInputManager::kVirtualMicDeviceUID, "-P", "{ node.dont-reconnect=true }",
                    recording.string()},
                   30s);
    ASSERT_TRUE(waitFor([&] { return pipewire::testing::runningSomewhere(*hw, mic); }, 10s));
    ASSERT_TRUE(loop.advanceUntil([&] { return manager.virtualMicConsumerActive(); }, rt::seconds(1), 10ms));
    EXPECT_TRUE(AudioInputManagerProbe::processEngine(manager));
    // The recorder goes on reading for a few ticks.
    loop.advanceSeconds(3);
    EXPECT_TRUE(manager.virtualMicConsumerActive());
    record.interrupt();
    record.wait();
    fs::remove(recording);
  }
  ASSERT_TRUE(waitFor([&] { return !pipewire::testing::runningSomewhere(*hw, mic); }));
  // The last tick that saw the reader was at most one tick (0.7 s) before this: the engine stops
  // at the first tick 20 s after it, between 19.3 and 20.7 s from here.
  loop.advanceSeconds(19);
  EXPECT_TRUE(manager.virtualMicConsumerActive()) << "kept for the keep-alive";
  EXPECT_TRUE(AudioInputManagerProbe::processEngine(manager));
  const rt::TimePoint keptUntil = rt::now();
  ASSERT_TRUE(loop.advanceUntil([&] { return !manager.virtualMicConsumerActive(); }, rt::seconds(2.5), 10ms));
  EXPECT_LE(rt::secondsBetween(keptUntil, rt::now()), 1.75) << "stopped 20 s after the last tick that saw the reader";
  EXPECT_FALSE(AudioInputManagerProbe::processEngine(manager)) << "the engine stopped after the keep-alive";
}

}  // namespace
}  // namespace orvella
