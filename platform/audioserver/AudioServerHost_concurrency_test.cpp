// The host on the real clock, with the real driver: devices cycle on their own threads while
// other threads change properties, ask for rate changes and start and stop clients. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/PlugInFolder.h"

namespace orvella::audioserver {
namespace {

using namespace hal;

// Two levels up from the directory of the test driver's executable, i.e. the bundle that
// PlugInFolder is set up with.
const std::filesystem::path kDriverBundle =
    std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();

// A global-scope address on element 0, the form every property call in this test uses.
AudioObjectPropertyAddress global(AudioObjectPropertySelector s) { return {s, kAudioObjectPropertyScopeGlobal, 0}; }

// Counts property-change notices; the counter is atomic because notices may arrive on threads
// other than the test's.
struct CountingListener : AudioServerListener {
  std::atomic<int> notices{0};
  void objectPropertiesChanged(AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) override { ++notices; }
  void publishedObjectsChanged() override {}
};

TEST(AudioServerHostConcurrency, CyclesRunWhilePropertiesRatesAndClientsChangeFromOtherThreads) {
  PlugInFolder folder{kDriverBundle};
  // 256 frames per cycle, the default id allocator, and externalClock left false, so the host runs
  // the devices' clocks itself.
  AudioServerHost host(AudioServerHost::Options{folder.path(), 256, {}});
  CountingListener listener;
  host.setListener(&listener);
  // The folder holds one bundle, so its report is the first; at(0) throws if none came back.
  ASSERT_TRUE(host.loadDrivers().at(0).loaded);
  const AudioObjectID mic = host.translateDeviceUID("OrvellaMicDevice_UID");
  const AudioObjectID feeder = host.translateDeviceUID("OrvellaMicFeeder_UID");
  AudioObjectID box = 0, micStream = 0;
  // Takes the box and the first stream in publish order.
  for (const auto& o : host.objects()) {
    if (o.classID == kAudioBoxClassID) box = o.id;
    if (o.classID == kAudioStreamClassID && !micStream) micStream = o.id;
  }

  std::atomic<int> played{0}, recorded{0};
  std::atomic<float> heard{0};
  std::uint32_t player = 0, recorder = 0;
  // The feeder's client writes 0.5 into 2 × frameCount output samples, two per frame.
  ASSERT_EQ(host.startIO(feeder,
                         [&](const DeviceIOCycle& c) {
                           for (std::uint32_t i = 0; i < 2 * c.frameCount; ++i) c.output[i] = 0.5f;
                           ++played;
                         },
                         player),
            0);
  // The microphone's client keeps the peak input; only this proc writes heard, so the
  // load-then-store needs no compare-exchange.
  ASSERT_EQ(host.startIO(mic,
                         [&](const DeviceIOCycle& c) {
                           float peak = 0;
                           for (std::uint32_t i = 0; i < 2 * c.frameCount; ++i) peak = std::max(peak, c.input[i]);
                           if (peak > heard.load()) heard = peak;
                           ++recorded;
                         },
                         recorder),
            0);

  std::atomic<bool> stop{false};
  std::atomic<int> propertyRounds{0}, rateChanges{0}, clientRounds{0};
  // Alternates the box's name and the stream's active state, and reads the running state that the
  // host answers itself. A returned string is released only when the read succeeded, since only
  // then was a reference handed out.
  std::thread properties([&] {
    for (int i = 0; !stop; ++i, ++propertyRounds) {
      PlugInStringRef name = PlugInStringCreate(i % 2 ? "A" : "B");
      host.setPropertyData(box, global(kAudioObjectPropertyName), 0, nullptr, 8, &name);
      PlugInStringRelease(name);
      PlugInStringRef got = nullptr;
      std::uint32_t size = 0;
      if (host.getPropertyData(box, global(kAudioObjectPropertyName), 0, nullptr, 8, size, &got) == 0) {
        PlugInStringRelease(got);
      }
      const std::uint32_t active = i % 2;
      host.setPropertyData(micStream, global(kAudioStreamPropertyIsActive), 0, nullptr, 4, &active);
      std::uint32_t running = 0;
      host.getPropertyData(mic, global(kAudioDevicePropertyDeviceIsRunningSomewhere), 0, nullptr, 4, size, &running);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Odd rounds set the microphone to 48000 and even rounds set the feeder to 44100, so each
  // request is a real change and goes through the paused-I/O configuration path.
  std::thread rates([&] {
    for (int i = 0; !stop; ++i, ++rateChanges) {
      const double rate = i % 2 ? 48000 : 44100;
      host.setPropertyData(i % 2 ? mic : feeder, global(kAudioDevicePropertyNominalSampleRate), 0, nullptr, 8, &rate);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Adds and removes a second microphone client every 3 ms while the recorder stays started.
  std::thread clients([&] {
    while (!stop) {
      std::uint32_t id = 0;
      if (host.startIO(mic, [](const DeviceIOCycle&) {}, id) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(host.stopIO(mic, id), 0);
      }
      ++clientRounds;
    }
  });

  // Until every thread has had many goes while the devices cycled; the deadline is only for a
  // cycle or a thread that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // heard must equal 0.5 exactly: only the feeder's samples, carried unchanged to the microphone,
  // reach that value.
  auto enough = [&] {
    return played > 10 && recorded > 10 && heard.load() == 0.5f && listener.notices > 0 && propertyRounds > 200 &&
           rateChanges > 10 && clientRounds > 50;
  };
  while (!enough() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // All three threads are joined before the checks, so no start, stop or property call overlaps
  // them.
  stop = true;
  properties.join();
  rates.join();
  clients.join();

  // No callback after stopIO returned. The controls: a second client of the microphone goes on
  // cycling after the recorder's stop; once that client is the last one stopped, the feeder, on
  // the same clock, goes on cycling.
  std::atomic<int> witnessed{0};
  std::uint32_t witness = 0;
  // The witness keeps the microphone cycling, so stopping the recorder is not its last stop.
  ASSERT_EQ(host.startIO(mic, [&](const DeviceIOCycle&) { ++witnessed; }, witness), 0);
  // Waits up to 60 s for three more cycles; false means the device stalled.
  auto cyclesOn = [](const std::atomic<int>& cycles) {
    const int from = cycles.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cycles.load() < from + 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cycles.load() >= from + 3;
  };
  // Once stopIO returns, recorded must stay fixed while the witness proves cycles went on.
  ASSERT_EQ(host.stopIO(mic, recorder), 0);
  const int afterStop = recorded.load();
  EXPECT_TRUE(cyclesOn(witnessed)) << "the microphone went on";
  EXPECT_EQ(recorded.load(), afterStop) << "no callback after stopIO returned";
  ASSERT_EQ(host.stopIO(mic, witness), 0);
  const int witnessAfterStop = witnessed.load();
  // The feeder shares the clock, so its cycles show the clock kept running after the microphone's
  // last client left.
  EXPECT_TRUE(cyclesOn(played)) << "the feeder went on";
  EXPECT_EQ(witnessed.load(), witnessAfterStop) << "no callback after the last client's stopIO returned";
  ASSERT_EQ(host.stopIO(feeder, player), 0);
  EXPECT_FALSE(host.isRunningSomewhere(mic));
  EXPECT_GT(played.load(), 10);
  EXPECT_GT(recorded.load(), 10);
  EXPECT_EQ(heard.load(), 0.5f) << "the loop carried the feeder's output to the microphone";
  EXPECT_GT(listener.notices.load(), 0);
  // The listener is destroyed before the host (reverse declaration order), so it is detached
  // first.
  host.setListener(nullptr);
}

}  // namespace
}  // namespace orvella::audioserver
