// The built OrvellaMic.driver loaded by the audio-server host from its plug-in folder, run on the
// test's virtual clock: what a client plays into the feeder comes out of the microphone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "mic-driver/FreshDriver.h"
#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::audioserver {
namespace {

using namespace hal;

constexpr std::uint32_t kBufferFrames = 512;
constexpr std::uint32_t kSafetyOffset = 256;  // the driver's, both directions

// Plays a known stereo signal into a device, remembering the sample time of every frame.
struct Player {
  std::vector<float> signal;  // interleaved
  std::size_t position = 0;
  std::map<std::int64_t, std::pair<float, float>> played;  // sample time -> frame
  std::optional<double> firstOutputTime;

  explicit Player(std::size_t frames, std::uint32_t seed = 7) : signal(frames * 2) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (auto& s : signal) s = value(random);
  }
  DeviceIOProc proc() {
    return [this](const DeviceIOCycle& c) {
      if (!firstOutputTime) firstOutputTime = c.outputSampleTime;
      for (std::uint32_t i = 0; i < c.frameCount && position < signal.size() / 2; ++i, ++position) {
        c.output[2 * i] = signal[2 * position];
        c.output[2 * i + 1] = signal[2 * position + 1];
        played[std::int64_t(c.outputSampleTime) + i] = {signal[2 * position], signal[2 * position + 1]};
      }
    };
  }
};

// Records what a device's input delivers, by sample time.
struct Recorder {
  std::vector<float> samples;  // interleaved, in arrival order
  std::map<std::int64_t, std::pair<float, float>> recorded;
  std::optional<double> firstInputTime;
  std::vector<double> rates;

  DeviceIOProc proc() {
    return [this](const DeviceIOCycle& c) {
      if (!firstInputTime) firstInputTime = c.inputSampleTime;
      rates.push_back(c.sampleRate);
      samples.insert(samples.end(), c.input, c.input + 2 * c.frameCount);
      for (std::uint32_t i = 0; i < c.frameCount; ++i) {
        recorded[std::int64_t(c.inputSampleTime) + i] = {c.input[2 * i], c.input[2 * i + 1]};
      }
    };
  }
  bool allSilent() const {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
  }
};

// Every recorded frame equals what was played for its sample time, or silence when nothing
// was; returns how many played frames came out.
std::size_t expectBitExact(const Player& player, const Recorder& recorder) {
  std::size_t matched = 0;
  for (const auto& [time, frame] : recorder.recorded) {
    auto it = player.played.find(time);
    const std::pair<float, float> expected = it != player.played.end() ? it->second : std::pair{0.0f, 0.0f};
    EXPECT_EQ(std::memcmp(&frame.first, &expected.first, sizeof(float)), 0) << "left at " << time;
    EXPECT_EQ(std::memcmp(&frame.second, &expected.second, sizeof(float)), 0) << "right at " << time;
    if (it != player.played.end()) ++matched;
    if (::testing::Test::HasFailure()) break;
  }
  return matched;
}

class OrvellaMicLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto reports = host_.loadDrivers();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].loaded) << reports[0].status;
    mic_ = host_.translateDeviceUID("OrvellaMicDevice_UID");
    feeder_ = host_.translateDeviceUID("OrvellaMicFeeder_UID");
    ASSERT_NE(mic_, 0u);
    ASSERT_NE(feeder_, 0u);
  }

  std::uint32_t start(AudioObjectID device, DeviceIOProc proc) {
    std::uint32_t client = 0;
    EXPECT_EQ(host_.startIO(device, std::move(proc), client), 0);
    return client;
  }

  double rate(AudioObjectID device) {
    double r = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(host_.getPropertyData(device, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0},
                                    0, nullptr, sizeof r, size, &r),
              0);
    return r;
  }

  OSStatus setRate(AudioObjectID device, double r) {
    return host_.setPropertyData(device, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0},
                                 0, nullptr, sizeof r, &r);
  }

  rt::DeterministicLoop loop_;
  PlugInFolder folder_{testing::micDriverBundle()};
  AudioServerHost host_{AudioServerHost::Options{folder_.path(), kBufferFrames, {}}};
  AudioObjectID mic_ = 0, feeder_ = 0;
};

TEST_F(OrvellaMicLoopbackTest, PlayedSamplesComeOutOfTheMicrophoneBitForBitAfterTheOffsets) {
  Player player(48000);
  Recorder recorder;
  start(feeder_, player.proc());
  start(mic_, recorder.proc());
  loop_.advanceSeconds(1.5);

  // Both started on the same cycle: the input is read a buffer and a safety offset behind the
  // cycle, the output written a buffer and a safety offset ahead of it.
  const std::int64_t delay = 2 * kBufferFrames + 2 * kSafetyOffset;
  ASSERT_TRUE(player.firstOutputTime && recorder.firstInputTime);
  ASSERT_EQ(*player.firstOutputTime - *recorder.firstInputTime, double(delay));
  const std::size_t frames = recorder.samples.size() / 2;
  ASSERT_GT(frames, std::size_t(48000 + delay));
  for (std::size_t r = 0; r < frames; ++r) {
    for (int c = 0; c < 2; ++c) {
      const float expected = r >= std::size_t(delay) && r - delay < 48000 ? player.signal[2 * (r - delay) + c] : 0.0f;
      ASSERT_EQ(std::memcmp(&recorder.samples[2 * r + c], &expected, sizeof(float)), 0) << "frame " << r;
    }
  }
}

TEST_F(OrvellaMicLoopbackTest, TheMicrophoneIsSilentWhileNothingPlays) {
  Recorder recorder;
  const auto client = start(mic_, recorder.proc());
  loop_.advanceSeconds(0.5);
  EXPECT_GT(recorder.samples.size(), 2u * 20000);
  EXPECT_TRUE(recorder.allSilent());

  // A player that came and went leaves nothing behind in the ring.
  Player player(4800);
  const auto playing = start(feeder_, player.proc());
  loop_.advanceSeconds(0.05);
  ASSERT_EQ(host_.stopIO(feeder_, playing), 0);
  Recorder after;
  ASSERT_EQ(host_.stopIO(mic_, client), 0);
  start(mic_, after.proc());
  loop_.advanceSeconds(0.5);
  EXPECT_TRUE(after.allSilent());
}

TEST_F(OrvellaMicLoopbackTest, APlayerJoiningARunningRecorderIsHeardAtItsOwnSampleTimes) {
  Recorder recorder;
  start(mic_, recorder.proc());
  loop_.advanceSeconds(1.5);
  Player player(24000);
  start(feeder_, player.proc());
  loop_.advanceSeconds(1.0);
  EXPECT_EQ(expectBitExact(player, recorder), 24000u);
}

TEST_F(OrvellaMicLoopbackTest, RateChangesFrom48000To44100AndBackGoThroughTheHost) {
  Player player(3 * 48000);
  Recorder recorder;
  start(feeder_, player.proc());
  start(mic_, recorder.proc());
  loop_.advanceSeconds(0.5);

  ASSERT_EQ(setRate(mic_, 44100), 0);
  EXPECT_EQ(rate(feeder_), 48000.0) << "applied later, by the host";
  loop_.runUntilIdle();
  EXPECT_EQ(rate(mic_), 44100.0);
  EXPECT_EQ(rate(feeder_), 44100.0);
  AudioStreamBasicDescription format{};
  std::uint32_t size = 0;
  const AudioObjectID stream = [&] {
    AudioObjectID s = 0;
    host_.getPropertyData(feeder_, {kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, 0}, 0, nullptr,
                          sizeof s, size, &s);
    return s;
  }();
  ASSERT_EQ(host_.getPropertyData(stream, {kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, 0}, 0,
                                  nullptr, sizeof format, size, &format),
            0);
  EXPECT_EQ(format.mSampleRate, 44100.0);

  const std::size_t cyclesBefore = recorder.rates.size();
  loop_.advanceSeconds(1.0);
  const std::size_t cyclesAt44100 = recorder.rates.size() - cyclesBefore;
  EXPECT_NEAR(double(cyclesAt44100), 44100.0 / kBufferFrames, 2.0) << "cycles follow the new rate";
  EXPECT_EQ(recorder.rates.back(), 44100.0);

  ASSERT_EQ(setRate(feeder_, 48000), 0);
  loop_.runUntilIdle();
  EXPECT_EQ(rate(mic_), 48000.0);
  loop_.advanceSeconds(1.0);
  EXPECT_EQ(recorder.rates.back(), 48000.0);

  // The time line stayed continuous: nothing played was lost or altered across both changes.
  EXPECT_EQ(expectBitExact(player, recorder), player.played.size() - 2 * kBufferFrames - 2 * kSafetyOffset);
}

// The host without a clock of its own (as the audio-server service runs it under PipeWire): the
// owner runs each device's cycles, on grids of different lengths.
TEST(OrvellaMicExternalClock, CyclesRunByTheOwnerLoopTheFeederIntoTheMicrophoneWhateverTheirLengths) {
  rt::DeterministicLoop loop;
  PlugInFolder folder{testing::micDriverBundle()};
  AudioServerHost::Options options{folder.path(), 2048, {}};
  options.externalClock = true;
  AudioServerHost host(options);
  ASSERT_TRUE(host.loadDrivers().at(0).loaded);
  const AudioObjectID mic = host.translateDeviceUID("OrvellaMicDevice_UID");
  const AudioObjectID feeder = host.translateDeviceUID("OrvellaMicFeeder_UID");
  EXPECT_EQ(host.runCycle(mic, 0, 512), kAudioHardwareNotRunningError) << "no client, no cycle";

  Player player(24000);
  Recorder recorder;
  std::uint32_t id = 0;
  ASSERT_EQ(host.startIO(feeder, player.proc(), id), 0);
  ASSERT_EQ(host.startIO(mic, recorder.proc(), id), 0);
  // Nothing runs by itself.
  loop.advanceSeconds(0.5);
  EXPECT_TRUE(recorder.samples.empty());

  // The feeder's graph cycles 1024 frames, the microphone's 480, both on one sample time line.
  const std::int64_t base = std::int64_t(std::floor(*host.currentSampleTime(mic)));
  std::int64_t feederNext = base, micNext = base;
  const std::int64_t end = base + 48000;
  while (micNext < end) {
    if (feederNext <= micNext) {
      ASSERT_EQ(host.runCycle(feeder, feederNext, 1024), 0);
      feederNext += 1024;
    } else {
      ASSERT_EQ(host.runCycle(mic, micNext, 480), 0);
      micNext += 480;
    }
  }
  EXPECT_EQ(expectBitExact(player, recorder), 24000u);
  EXPECT_EQ(recorder.samples.size() % (2 * 480), 0u) << "every cycle has the length it was run with";
  EXPECT_GT(*host.hostTimeAt(mic, double(base + 48000)), *host.hostTimeAt(mic, double(base)));
}

TEST(OrvellaMicExternalClock, AHostWithItsOwnClockRunsNoCyclesForOthers) {
  rt::DeterministicLoop loop;
  PlugInFolder folder{testing::micDriverBundle()};
  AudioServerHost host(AudioServerHost::Options{folder.path(), 512, {}});
  ASSERT_TRUE(host.loadDrivers().at(0).loaded);
  const AudioObjectID mic = host.translateDeviceUID("OrvellaMicDevice_UID");
  Recorder recorder;
  std::uint32_t id = 0;
  ASSERT_EQ(host.startIO(mic, recorder.proc(), id), 0);
  EXPECT_EQ(host.runCycle(mic, 0, 512), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(host.runCycle(12345, 0, 512), kAudioHardwareBadObjectError);
}

}  // namespace
}  // namespace orvella::audioserver
