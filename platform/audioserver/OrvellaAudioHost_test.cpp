// The audio-server service (orvella-audio-host) against a real PipeWire session: with the built
// OrvellaMic.driver in its plug-in folder, "Orvella Mic" is a source that PipeWire's own tools and
// desktop applications list and record, the feeder a hidden sink; what a client of the device API
// plays into the feeder is recorded from "Orvella Mic" in real time, without dropouts; the
// microphone runs somewhere only while a PipeWire client reads it; a reload keeps a recorder on
// "Orvella Mic", and a restarted service publishes it under the same name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/capture/CaptureDevice.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/pipewire/PipeWireProviderTest.h"

namespace orvella::audioserver {
namespace {

using namespace std::chrono_literals;
using pipewire::testing::Process;
using pipewire::testing::run;
using pipewire::testing::waitFor;

const std::filesystem::path kDriverBundle =
    std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();

// The tone's frequency from the median time between its upward zero crossings (interpolated
// between samples): one jump of the tone's phase moves one interval, not the measure.
double toneFrequencyCrossingByCrossing(const std::vector<float>& samples, double sampleRate) {
  std::vector<double> crossings, intervals;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      crossings.push_back(double(i - 1) + double(samples[i - 1]) / double(samples[i - 1] - samples[i]));
    }
  }
  for (std::size_t i = 1; i < crossings.size(); ++i) intervals.push_back(crossings[i] - crossings[i - 1]);
  if (intervals.empty()) return 0;
  std::nth_element(intervals.begin(), intervals.begin() + std::ptrdiff_t(intervals.size() / 2), intervals.end());
  return sampleRate / intervals[intervals.size() / 2];
}

// Every 10 ms block of a recording carries a 440 Hz tone of the given amplitude: no gap, no click.
// Only a machine that stopped the real-time threads themselves (the player's cycles came more than
// two quanta apart: longer than the loopback's margin) excuses a gap, as long as that stall; a
// sanitizer's slowdown can also miss a cycle on a busy machine, which says nothing about the
// real-time path (the normal build checks that), so there a few short gaps pass. The tone is
// measured on the longest unbroken stretch, which must still be most of what the excused gap
// leaves (the gap of one stall splits the recording in two, wherever the stall fell). Counted over
// that stretch, its frequency shows every frame lost or repeated without a gap.
void expectSteadyTone(const std::vector<float>& tail, double amplitude, std::chrono::microseconds longestPlayerGap) {
  constexpr std::size_t kBlock = 480;
  constexpr auto kLoopbackMargin = std::chrono::microseconds(2 * 1024 * 1000000 / 48000);
  const double expected = amplitude / std::sqrt(2.0);
  std::size_t offLevel = 0, runStart = 0, bestStart = 0, bestEnd = 0;
  std::string firstOff;
  for (std::size_t block = 0; block + kBlock <= tail.size(); block += kBlock) {
    const double level = pipewire::testing::rms(tail, block, block + kBlock);
    if (std::abs(level - expected) > 0.1 * expected) {
      if (offLevel++ == 0) firstOff = "block at " + std::to_string(block) + ": level " + std::to_string(level);
      runStart = block + kBlock;
    } else if (block + kBlock - runStart > bestEnd - bestStart) {
      bestStart = runStart;
      bestEnd = block + kBlock;
    }
  }
  std::size_t excused = longestPlayerGap > kLoopbackMargin ? std::size_t(longestPlayerGap / 10ms) + 2 : 0;
#ifdef ORVELLA_SANITIZED
  excused = std::max(excused, tail.size() / kBlock / 20);
#endif
  const std::string player = "the player's cycles came at most " + std::to_string(longestPlayerGap.count()) + " us apart";
  EXPECT_LE(offLevel, excused) << firstOff << "; " << player;
  EXPECT_GE(bestEnd - bestStart, (tail.size() - std::min(offLevel, excused) * kBlock) / 2) << firstOff << "; " << player;
  const std::vector<float> steady(tail.begin() + std::ptrdiff_t(bestStart), tail.begin() + std::ptrdiff_t(bestEnd));
  // Crossing by crossing, for the record: near 440 Hz there, the count's excess is frames lost or
  // repeated without a gap (or a jump of the tone's phase), not a tone at another rate.
  EXPECT_NEAR(pipewire::testing::toneFrequency(steady, 48000), 440, 1)
      << player << "; crossing by crossing " << toneFrequencyCrossingByCrossing(steady, 48000) << " Hz";
}

class AudioHostServiceTest : public pipewire::testing::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_ = std::make_unique<Process>(
        std::vector<std::string>{ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder_.path().string()}, 120s, false,
        serviceLog_);
    ASSERT_TRUE(service_->started());
    mic_ = awaitDevice("OrvellaMicDevice_UID");
    feeder_ = awaitDevice("OrvellaMicFeeder_UID");
    ASSERT_NE(mic_, kAudioObjectUnknown);
    ASSERT_NE(feeder_, kAudioObjectUnknown);
  }
  void TearDown() override {
    if (service_) {
      service_->signal(SIGTERM);
      EXPECT_EQ(service_->wait(), 0);
      EXPECT_TRUE(waitFor([&] { return deviceWithUID("OrvellaMicDevice_UID") == kAudioObjectUnknown; }))
          << "the service removes its nodes when it ends";
      if (HasFailure()) std::printf("%s", pipewire::testing::fileText(serviceLog_).c_str());
      std::filesystem::remove(serviceLog_);
    }
    ProviderTest::TearDown();
  }

  // A tone from the device API into the feeder while the returned client runs; it notes how far
  // apart its cycles come, and when a cycle held up on purpose ended and the next one began.
  AudioDeviceIOProcID playIntoFeeder(double frequency, float amplitude) {
    AudioDeviceIOProcID id = 0;
    EXPECT_EQ(hardware_->device(feeder_)->startIO(
                  [=, this](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList* out) {
                    const int late = lateOnceMs_.exchange(0);
                    if (late == 0 && lateEndUs_.load() != 0 && afterLateUs_.load() == 0) afterLateUs_ = microsecondsNow();
                    cycleFrames_ = cycle.frameCount;
                    // A player held up once, as a loaded machine would: on purpose, inside its cycle.
                    if (late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
                    const std::int64_t now = microsecondsNow();
                    playerCycles_.fetch_add(1);
                    const std::int64_t last = lastCycleUs_.exchange(now);
                    if (last != 0 && now - last > longestCycleGapUs_.load()) longestCycleGapUs_.store(now - last);
                    for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
                      auto* s = static_cast<float*>(out->buffers[b].data);
                      for (std::uint32_t i = 0; i < cycle.frameCount; ++i) {
                        s[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(cycle.sampleTime + i) / 48000));
                      }
                    }
                    if (late > 0) lateEndUs_ = microsecondsNow();
                  },
                  id),
              kAudioHardwareNoError);
    return id;
  }
  static std::int64_t microsecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Frames a recording in pw-record's default format (16-bit stereo) holds so far.
  static std::int64_t recordedFrames(const std::filesystem::path& path) {
    std::error_code error;
    const auto bytes = std::int64_t(std::filesystem::file_size(path, error));
    return error ? 0 : std::max<std::int64_t>(0, bytes - 44) / 4;
  }

  // The longest time between two of the player's cycles so far.
  std::chrono::microseconds longestPlayerGap() const { return std::chrono::microseconds(longestCycleGapUs_.load()); }

  PlugInFolder folder_{kDriverBundle};
  const std::filesystem::path serviceLog_ =
      std::filesystem::temp_directory_path() / ("orvella-audio-host-" + std::to_string(::getpid()) + ".log");
  std::unique_ptr<Process> service_;
  std::atomic<std::int64_t> lastCycleUs_{0}, longestCycleGapUs_{0}, playerCycles_{0};
  // When the waiting grid point's own timer would fire after a cycle `lateUs` late ended.
  static std::int64_t timerAfterUs(std::int64_t lateUs, std::int64_t cycleUs) {
    return (lateUs + cycleUs - 1) / cycleUs * cycleUs - lateUs;
  }
  std::atomic<int> lateOnceMs_{0};
  // The held-up cycle's end and the next cycle's start (steady clock, µs), and the cycles' length.
  std::atomic<std::int64_t> lateEndUs_{0}, afterLateUs_{0};
  std::atomic<std::uint32_t> cycleFrames_{0};
  AudioObjectID mic_ = kAudioObjectUnknown, feeder_ = kAudioObjectUnknown;
};

TEST_F(AudioHostServiceTest, OrvellaMicIsASourceDesktopApplicationsListAndTheFeederIsHidden) {
  EXPECT_TRUE(listed(mic_));
  EXPECT_FALSE(listed(feeder_));
  const auto inputs = CaptureDevice::audioDevices(hardware_);
  EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const auto& d) {
    return d.uniqueID() == "OrvellaMicDevice_UID" && d.localizedName() == "Orvella Mic";
  }));
  EXPECT_EQ(hardware_->device(feeder_)->channelCount(kAudioObjectPropertyScopeOutput), 2u);

  // PipeWire's PulseAudio server: a real source (not the monitor of a sink); no feeder sink.
  const auto sources = run({"pactl", "list", "sources"}).output;
  const auto at = sources.find("Name: OrvellaMicDevice_UID");
  ASSERT_NE(at, std::string::npos) << sources;
  const auto section = sources.substr(at, sources.find("\nSource #", at) - at);
  EXPECT_NE(section.find("Description: Orvella Mic"), std::string::npos) << section;
  EXPECT_NE(section.find("Monitor of Sink: n/a"), std::string::npos) << section;
  const auto sinks = run({"pactl", "list", "sinks", "short"}).output;
  EXPECT_EQ(sinks.find("OrvellaMicFeeder_UID"), std::string::npos) << sinks;
  EXPECT_EQ(run({"pactl", "get-default-sink"}).output.find("OrvellaMicFeeder_UID"), std::string::npos);
}

TEST_F(AudioHostServiceTest, WhatAClientPlaysIntoTheFeederIsRecordedFromOrvellaMicInRealTimeWithoutDropouts) {
  const auto player = playIntoFeeder(440, 0.3f);
  const auto path = pipewire::testing::temporaryFile("host-service.wav");
  double framesPerSecond = 0;
  {
    Process record({"pw-record", "--target", "OrvellaMicDevice_UID", "-P", "{ node.dont-reconnect=true }", path.string()},
                   4s);
    // The microphone keeps its own time: once the recording runs, it grows by 48000 frames a
    // second. (Counted from its first frames: how long pw-record takes to start and link is no
    // matter of the microphone's, and took 0.5-0.9 s at load 20-40 in one session with the others.)
    ASSERT_TRUE(waitFor([&] { return recordedFrames(path) > 0; }, 3s));
    const auto from = std::chrono::steady_clock::now();
    const std::int64_t framesFrom = recordedFrames(path);
    std::this_thread::sleep_for(1500ms);
    const std::int64_t framesTo = recordedFrames(path);
    framesPerSecond = double(framesTo - framesFrom) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    record.wait();
  }
  EXPECT_EQ(hardware_->device(feeder_)->stopIO(player), kAudioHardwareNoError);
  const auto recorded = readWav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(recorded);
  // A microphone clocked by some other graph's driver ran at 64 % (a camera's 30 Hz); a late
  // recorder's burst after a wait can add a few cycles to the count.
  EXPECT_GT(framesPerSecond, 0.9 * 48000);
  ASSERT_GT(recorded->frames(), 96000u);
  const auto& left = recorded->channels[0];
  // The last two seconds carry the tone at its level.
  expectSteadyTone(std::vector<float>(left.end() - 96000, left.end()), 0.3, longestPlayerGap());
}

TEST_F(AudioHostServiceTest, OrvellaMicRunsSomewhereWhileAPipeWireClientReadsItNotWhileTheFeederPlays) {
  EXPECT_FALSE(runningSomewhere(mic_));
  const auto player = playIntoFeeder(440, 0.3f);
  EXPECT_TRUE(waitFor([&] { return runningSomewhere(feeder_); }));
  // The feeder's graph has run a few dozen cycles through the host, and the session has told us
  // every node state up to now: had the feeder's I/O started "Orvella Mic", we would know.
  EXPECT_TRUE(waitFor([&] { return playerCycles_.load() >= 30; }));
  ASSERT_TRUE(provider_->synchronize());
  EXPECT_FALSE(runningSomewhere(mic_)) << "the engine's own output is no reader";
  {
    // The same look with a reader, once audio reaches it: now the flag is up.
    const auto path = pipewire::testing::temporaryFile("host-running.wav");
    Process record({"pw-record", "--target", "OrvellaMicDevice_UID", "-P", "{ node.dont-reconnect=true }", path.string()},
                   10s);
    EXPECT_TRUE(waitFor([&] { return recordedFrames(path) >= 4800; }));
    ASSERT_TRUE(provider_->synchronize());
    EXPECT_TRUE(runningSomewhere(mic_)) << "a reader that receives audio";
    record.interrupt();
    record.wait();
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(mic_); }));
  EXPECT_EQ(hardware_->device(feeder_)->stopIO(player), kAudioHardwareNoError);
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(feeder_); }));
}

// A player that comes late to the feeder's cycles by more than a cycle, but within the two cycles a
// grid point waits for the cycle before it (the loopback's margin holds what such a late cycle
// writes), leaves no gap: the next grid point waits for the late cycle instead of folding into it,
// and fires as soon as the late cycle has ended. The time stamps show that last part: the player's
// next cycle begins at once, where the waiting point's own timer would come only at its next
// firing, a whole number of cycles after the late cycle began (a lost wake-up, which a gap in the
// recording shows only now and then). One held up far beyond the margin does leave a gap (the
// control: the look below sees a gap where there is one).
TEST_F(AudioHostServiceTest, APlayerLateByLessThanTheLoopbacksMarginLeavesNoGap) {
  struct Case {
    const char* name;
    double cycles;  // how late, in the player's cycles
    bool gap;
    bool timed;  // the next cycle's start is checked (where the point's own timer would come 8 ms later)
  };
  for (const Case c : {Case{"a cycle and a half late", 1.5, false, false}, Case{"a cycle and a fifth late", 1.2, false, true},
                       Case{"two cycles and a fifth late", 2.2, false, true}, Case{"far beyond the margin", 14, true, false}}) {
    SCOPED_TRACE(c.name);
    longestCycleGapUs_ = 0;
    lastCycleUs_ = 0;
    lateEndUs_ = 0;
    afterLateUs_ = 0;
    const auto player = playIntoFeeder(440, 0.3f);
    const auto path = pipewire::testing::temporaryFile("host-late.wav");
    std::int64_t cycleUs = 0, lateUs = 0, wokenAfterUs = 0;
    {
      Process record({"pw-record", "--target", "OrvellaMicDevice_UID", "-P", "{ node.dont-reconnect=true }", path.string()},
                     10s);
      ASSERT_TRUE(waitFor([&] { return recordedFrames(path) >= 48000; })) << "a second of the tone before the player is late";
      const std::int64_t lateAt = recordedFrames(path);
      cycleUs = std::int64_t(cycleFrames_.load()) * 1000000 / 48000;
      ASSERT_GT(cycleUs, 0);
      const int lateMs = int(std::lround(c.cycles * double(cycleUs) / 1000));
      lateUs = std::int64_t(lateMs) * 1000;
      lateOnceMs_ = lateMs;
      EXPECT_TRUE(waitFor([&] { return recordedFrames(path) >= lateAt + 48000; })) << "a second after it";
      // A lost wake-up makes every late cycle's follower wait for the timer; this machine now and
      // then holds a real-time thread a few milliseconds itself (its processors stall), which delays
      // one of them: the quickest of up to three late cycles counts.
      if (c.timed) {
        ASSERT_GT(lateEndUs_.load(), 0);
        ASSERT_GT(afterLateUs_.load(), 0);
        wokenAfterUs = afterLateUs_.load() - lateEndUs_.load();
        for (int again = 0; again < 2 && wokenAfterUs >= timerAfterUs(lateUs, cycleUs) / 2; ++again) {
          lateEndUs_ = 0;
          afterLateUs_ = 0;
          lateOnceMs_ = int(lateUs / 1000);
          ASSERT_TRUE(waitFor([&] { return afterLateUs_.load() != 0; })) << "a late cycle again";
          wokenAfterUs = std::min(wokenAfterUs, afterLateUs_.load() - lateEndUs_.load());
        }
      }
      record.interrupt();
      record.wait();
    }
    EXPECT_EQ(hardware_->device(feeder_)->stopIO(player), kAudioHardwareNoError);
    const auto recorded = readWav(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(recorded);
    const auto& left = recorded->channels[0];
    ASSERT_GT(left.size(), 96000u);
    const std::vector<float> tail(left.begin() + 24000, left.end() - 2400);
    if (c.gap) {
      std::size_t quiet = 0;
      for (std::size_t block = 0; block + 480 <= tail.size(); block += 480) {
        quiet += pipewire::testing::rms(tail, block, block + 480) < 0.05;
      }
      EXPECT_GE(quiet, 3u) << "a player held up 150 ms leaves a gap of at least 30 ms";
      continue;
    }
    // Only the machine's own stalls of the player beyond the margin are excused; this one is not.
    expectSteadyTone(tail, 0.3, longestPlayerGap());
    if (!c.timed) continue;
    // The waiting grid point's own timer would fire at the first whole cycle after the late cycle's
    // end, 2 x 10.7 - 13 = 8.3 ms or 3 x 10.7 - 23 = 9 ms after it. Woken by that end, the next
    // cycle begins within about a millisecond (1.3 ms at most in 25 runs at load 27-57).
    const std::int64_t timerAfterUs = AudioHostServiceTest::timerAfterUs(lateUs, cycleUs);
    EXPECT_LT(wokenAfterUs, timerAfterUs / 2)
        << "the player's next cycle began " << wokenAfterUs << " us after the late one ended (cycles of " << cycleUs
        << " us): the waiting grid point fired by its timer, not when the late cycle ended";
  }
}

// A reload (SIGHUP: what a service reload and the program after an installation send) keeps the
// nodes: with the bundle unchanged nothing changes at all; with a newer bundle its driver is
// served behind the same nodes. A recorder of "Orvella Mic" (an ordinary one, which the session
// manager would move to another microphone if the node went) stays linked to it and goes on
// recording the feeder's tone.
TEST_F(AudioHostServiceTest, ARecordingStaysOnOrvellaMicAcrossReloadsOfAnUnchangedAndOfAnUpdatedDriver) {
  const auto player = playIntoFeeder(440, 0.3f);
  const auto path = std::filesystem::temp_directory_path() / ("orvella-host-reload-" + std::to_string(::getpid()) + ".wav");
  Process record({"pw-record", "--target", "OrvellaMicDevice_UID", path.string()}, 30s);
  auto recordsOrvellaMic = [] {
    return pipewire::testing::nodesLinkedInto("pw-record") == std::vector<std::string>{"OrvellaMicDevice_UID"};
  };
  ASSERT_TRUE(waitFor(recordsOrvellaMic)) << pipewire::testing::run({"pw-link", "-l"}).output;
  ASSERT_TRUE(waitFor([&] { return recordedFrames(path) >= 48000; })) << "a second of the tone before the reloads";

  struct Step {
    const char* name;
    std::function<void()> change;
    const char* logged;  // what the service says it did
  };
  const Step steps[] = {
      {"unchanged bundle", [] {}, "OrvellaMic.driver: unchanged, kept loaded"},
      {"newer bundle", [&] { setShortVersion(folder_.path() / "OrvellaMic.driver", "1.0.1"); },
       "\"Orvella Mic\" (OrvellaMicDevice_UID) now served by the reloaded driver"},
  };
  auto logged = [&](const std::string& line) {
    const std::string log = pipewire::testing::fileText(serviceLog_);
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::size_t before = logged("reloading the drivers"), doneBefore = logged(step.logged);
    service_->signalProgram(SIGHUP);
    ASSERT_TRUE(waitFor([&] { return logged("reloading the drivers") > before; }));
    EXPECT_TRUE(waitFor([&] { return logged(step.logged) > doneBefore; })) << "the service says what it did";
    // Every node the session removed or added up to now has reached the provider: a node that
    // went and came back would have a new id (a restart shows one). The same nodes mean the
    // session manager had nothing to move the recorder away from.
    ASSERT_TRUE(provider_->synchronize());
    EXPECT_EQ(deviceWithUID("OrvellaMicDevice_UID"), mic_) << "the same node";
    EXPECT_EQ(deviceWithUID("OrvellaMicFeeder_UID"), feeder_) << "the same node";
    EXPECT_TRUE(recordsOrvellaMic()) << pipewire::testing::run({"pw-link", "-l"}).output;
  }
  longestCycleGapUs_ = 0;  // the last second is checked; a reload may pause the player
  // What the reload did reaches the recording a loopback and a few cycles after the service says
  // it is done: the second checked begins half a second later.
  const std::int64_t recordedBefore = recordedFrames(path);
  EXPECT_TRUE(waitFor([&] { return recordedFrames(path) >= recordedBefore + 72000; })) << "1.5 s after the reloads";
  record.interrupt();
  record.wait();
  EXPECT_EQ(hardware_->device(feeder_)->stopIO(player), kAudioHardwareNoError);

  // After the reloads the recording holds the feeder's tone at its level, in every 10 ms block of
  // its last second.
  const auto recorded = readWav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(recorded);
  const auto& left = recorded->channels[0];
  ASSERT_GT(left.size(), 48000u);
  expectSteadyTone(std::vector<float>(left.end() - 48000, left.end() - 2400), 0.3, longestPlayerGap());
}

// A service that ends and starts again publishes "Orvella Mic" under the same node name.
TEST_F(AudioHostServiceTest, ARestartedServicePublishesOrvellaMicUnderTheSameNodeName) {
  service_->signal(SIGTERM);
  EXPECT_EQ(service_->wait(), 0);
  ASSERT_TRUE(waitFor([&] { return deviceWithUID("OrvellaMicDevice_UID") == kAudioObjectUnknown; }));
  service_ = std::make_unique<Process>(
      std::vector<std::string>{ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder_.path().string()}, 120s, false,
      serviceLog_);
  const AudioObjectID again = awaitDevice("OrvellaMicDevice_UID");
  EXPECT_NE(again, kAudioObjectUnknown);
  EXPECT_NE(again, mic_) << "a node that went and came back has a new id (the reload test relies on it)";
  const auto sources = pipewire::testing::run({"pactl", "list", "sources", "short"}).output;
  EXPECT_NE(sources.find("OrvellaMicDevice_UID"), std::string::npos) << sources;
}

}  // namespace
}  // namespace orvella::audioserver
