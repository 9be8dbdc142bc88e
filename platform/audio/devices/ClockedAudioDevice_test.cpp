/*
 * Tests the clocked device under rt::DeterministicLoop, where cycles run on the test's thread as
 * virtual time advances. Each test makes simulated devices through the fixture, starts clients,
 * advances the loop by a set time and checks how many cycles ran, what the clients saw or wrote,
 * and the running state. With the default 48000 Hz and 512 frames, cycle k runs at (k + 1) · 512 /
 * 48000 s, about 10.67 ms apart.
 */
#include "platform/audio/devices/ClockedAudioDevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

constexpr AudioObjectPropertyAddress kRunning{kAudioDevicePropertyDeviceIsRunningSomewhere,
                                              kAudioObjectPropertyScopeGlobal, 0};

struct Fixture : ::testing::Test {
  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};

  // Each call names the device Device1, Device2, … with a matching uid, so devices in one test
  // never collide; the default clock is 48000 Hz, 512 frames, no drift.
  std::shared_ptr<SimulatedAudioDevice> add(std::uint32_t in, std::uint32_t out, ClockedAudioDevice::Clock clock = {}) {
    SimulatedDeviceConfig c;
    c.name = "Device" + std::to_string(++count);
    c.uid = c.name + "_UID";
    c.inputChannels = in;
    c.outputChannels = out;
    c.clock = clock;
    return sim.addDevice(c);
  }
  int count = 0;
};

using DeviceIOTest = Fixture;

struct Seen {
  std::int64_t sampleTime;
  float first;
  float last;
  bool onDeviceQueue;
};

TEST_F(DeviceIOTest, InputHandsEveryClientTheSameBlockOncePerCycleOnItsClock) {
  auto mic = add(2, 0);
  // A ramp: sample n is n, so each block shows where in the stream it comes from.
  mic->setSource(std::make_shared<GeneratedSignalSource>([](std::int64_t first, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(first + i);
  }));
  std::vector<Seen> a, b;
  auto record = [&](std::vector<Seen>& into) {
    return [&into, queue = mic->ioQueue()](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList* out) {
      ASSERT_NE(in, nullptr);
      // The device has no output channels, so clients get no output list.
      EXPECT_EQ(out, nullptr);
      ASSERT_EQ(in->numberBuffers, 2u);
      const auto* left = static_cast<const float*>(in->buffers[0].data);
      const auto* right = static_cast<const float*>(in->buffers[1].data);
      // The generated source copies its mono signal to every channel, so both channels match.
      EXPECT_EQ(left[7], right[7]);
      into.push_back({cycle.sampleTime, left[0], left[cycle.frameCount - 1], queue.isCurrent()});
    };
  };
  AudioDeviceIOProcID idA = 0, idB = 0;
  ASSERT_EQ(mic->startIO(record(a), idA), kAudioHardwareNoError);
  ASSERT_EQ(mic->startIO(record(b), idB), kAudioHardwareNoError);
  EXPECT_TRUE(mic->isRunningSomewhere());

  // Cycle 92 is due at 93 · 512 / 48000 ≈ 0.992 s and cycle 93 at ≈ 1.003 s, so advancing one
  // second runs exactly 93.
  loop.advanceSeconds(1.0);
  // 48000 frames per second in 512-frame cycles: 93 whole cycles in the first second.
  ASSERT_EQ(a.size(), 93u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].sampleTime, static_cast<std::int64_t>(k * 512));
    // With the ramp, the first sample of cycle k equals its sample time, which shows the source
    // advanced exactly one block per cycle.
    EXPECT_EQ(a[k].first, static_cast<float>(k * 512));
    EXPECT_EQ(a[k].last, static_cast<float>(k * 512 + 511));
    EXPECT_EQ(b[k].first, a[k].first);
    EXPECT_TRUE(a[k].onDeviceQueue);
  }

  EXPECT_EQ(mic->stopIO(idA), kAudioHardwareNoError);
  EXPECT_EQ(mic->stopIO(idA), kAudioHardwareIllegalOperationError);
  // A's record stays frozen while B keeps receiving cycles; after B stops as well, the device no
  // longer runs and no callback follows.
  loop.advanceSeconds(0.1);
  EXPECT_EQ(a.size(), 93u);
  EXPECT_GT(b.size(), 93u);
  EXPECT_EQ(mic->stopIO(idB), kAudioHardwareNoError);
  EXPECT_FALSE(mic->isRunningSomewhere());
  const std::size_t stopped = b.size();
  loop.advanceSeconds(0.1);
  EXPECT_EQ(b.size(), stopped);
}

TEST_F(DeviceIOTest, OutputPlaysTheSumOfItsClientsOncePerCycle) {
  auto speakers = add(0, 2);
  speakers->keepReceived(1024);
  auto writer = [](float value) {
    return [value](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList* out) {
      EXPECT_EQ(in, nullptr);
      for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
        auto* samples = static_cast<float*>(out->buffers[b].data);
        for (std::uint32_t i = 0; i < cycle.frameCount; ++i) samples[i] += value * static_cast<float>(b + 1);
      }
    };
  };
  AudioDeviceIOProcID one = 0, two = 0;
  ASSERT_EQ(speakers->startIO(writer(0.25f), one), kAudioHardwareNoError);
  ASSERT_EQ(speakers->startIO(writer(0.125f), two), kAudioHardwareNoError);
  // 0.05 s holds four cycles (the fourth is due at ≈ 42.7 ms, the fifth at ≈ 53.3 ms), so 2048
  // frames are consumed but only the first 1024, two cycles, are kept.
  loop.advanceSeconds(0.05);
  speakers->stopIO(one);
  speakers->stopIO(two);
  auto received = speakers->received();
  ASSERT_EQ(received.size(), 2u);
  ASSERT_EQ(received[0].size(), 1024u);
  // Channel 0 gets 0.25 + 0.125 and channel 1 twice each value, 0.5 + 0.25; all are exact in
  // float, so equality holds.
  for (float s : received[0]) ASSERT_EQ(s, 0.375f);  // each client wrote into its own zeroed buffer
  for (float s : received[1]) ASSERT_EQ(s, 0.75f);
  EXPECT_EQ(speakers->framesConsumed(), 4u * 512u);
}

TEST_F(DeviceIOTest, RunningSomewhereFollowsTheClientsAndIsHeard) {
  auto mic = add(1, 0);
  std::vector<std::uint32_t> heard;
  AudioObjectPropertyListenerID listener = 0;
  ASSERT_EQ(hw->addPropertyListener(mic->objectID(), kRunning, rt::DispatchQueue::main(),
                                    [&](AudioObjectID id, const auto&) {
                                      // Starts at 9 so that a read that failed to fill the value
                                      // would show in the record.
                                      std::uint32_t running = 9;
                                      hw->getPropertyData(id, kRunning, running);
                                      heard.push_back(running);
                                    },
                                    listener),
            kAudioHardwareNoError);
  auto nothing = [](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {};
  AudioDeviceIOProcID first = 0, second = 0;
  mic->startIO(nothing, first);
  mic->startIO(nothing, second);
  // Two starts in a row raise the running state once, so the listener hears a single 1.
  loop.runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::uint32_t>{1});
  mic->stopIO(first);
  loop.runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::uint32_t>{1});  // one client still runs
  mic->stopIO(second);
  loop.runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::uint32_t>{1, 0}));
}

TEST_F(DeviceIOTest, ClientsMayStopAndStartFromInsideTheirCallback) {
  auto mic = add(1, 0);
  int calls = 0, lateCalls = 0;
  AudioDeviceIOProcID self = 0, late = 0;
  ASSERT_EQ(mic->startIO(
                [&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {
                  // On its third call the client stops itself and starts another client from
                  // inside the callback, where startIO and stopIO run inline on the device queue
                  // instead of waiting for the cycle in progress.
                  if (++calls == 3) {
                    EXPECT_EQ(mic->stopIO(self), kAudioHardwareNoError);
                    EXPECT_EQ(mic->startIO([&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) { ++lateCalls; },
                                           late),
                              kAudioHardwareNoError);
                  }
                },
                self),
            kAudioHardwareNoError);
  loop.advanceSeconds(0.2);
  // Calls stay at 3, so no cycle after the self-stop reached the first client; 0.2 s holds 18
  // cycles, leaving roughly 15 for the late one.
  EXPECT_EQ(calls, 3);
  EXPECT_GT(lateCalls, 10);
  EXPECT_TRUE(mic->isRunningSomewhere());
  mic->stopIO(late);
}

TEST_F(DeviceIOTest, RefusesToStartOnAWithdrawnOrFailingDevice) {
  auto mic = add(1, 0);
  auto nothing = [](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {};
  AudioDeviceIOProcID id = 0;
  // willStartIO returns this status, so the start is refused before any client runs.
  mic->setIOStartError(kAudioHardwareNotRunningError);
  EXPECT_EQ(mic->startIO(nothing, id), kAudioHardwareNotRunningError);
  EXPECT_FALSE(mic->isRunningSomewhere());
  mic->setIOStartError(kAudioHardwareNoError);
  ASSERT_EQ(mic->startIO(nothing, id), kAudioHardwareNoError);

  // An unplugged device stops calling its clients; they can still stop.
  int calls = 0;
  AudioDeviceIOProcID counting = 0;
  mic->startIO([&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) { ++calls; }, counting);
  loop.advanceSeconds(0.05);
  const int before = calls;
  EXPECT_GT(before, 0);
  sim.removeDevice(mic);
  loop.advanceSeconds(0.05);
  EXPECT_EQ(calls, before);
  EXPECT_EQ(mic->startIO(nothing, id), kAudioHardwareBadDeviceError);
  EXPECT_EQ(mic->stopIO(counting), kAudioHardwareNoError);
}

TEST_F(DeviceIOTest, ClocksDriftAgainstEachOtherAsConfigured) {
  // At 1000 ppm the fast clock's true rate is 48000 · 1.001 = 48048 Hz, so 10 s hold 1001 cycles
  // of 480 frames, 480480 frames.
  auto fast = add(1, 0, {48000, 480, 1000});  // 0.1 % fast
  auto exact = add(0, 2, {48000, 480, 0});
  std::int64_t fastFrames = 0, exactFrames = 0;
  AudioDeviceIOProcID a = 0, b = 0;
  fast->startIO([&](const AudioIOCycle& c, const AudioBufferList*, AudioBufferList*) { fastFrames += c.frameCount; }, a);
  exact->startIO([&](const AudioIOCycle& c, const AudioBufferList*, AudioBufferList*) { exactFrames += c.frameCount; }, b);
  loop.advanceSeconds(10.0);
  // The exact clock's cycle k is due at (k + 1) · 0.01 s, so its 1000th cycle falls exactly at 10
  // s and is counted.
  EXPECT_EQ(exactFrames, 480000);
  EXPECT_NEAR(static_cast<double>(fastFrames), 480480.0, 480.0);  // 480 frames more, within one cycle
}

}  // namespace
}  // namespace orvella
