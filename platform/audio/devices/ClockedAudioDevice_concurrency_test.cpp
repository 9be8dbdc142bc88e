/*
 * Stresses the device's threading with real threads and the real clock: three threads each start
 * and stop a client 25 times while the device's own worker runs cycles. A client that is called
 * after its stopIO returned, or with a missing buffer or a wrong block size, raises one shared
 * failure flag, which must stay clear.
 */
#include "platform/audio/devices/ClockedAudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio/devices/SimulatedAudioHardware.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

// Real threads, real clock: the device's own worker runs the cycles while other threads start
// and stop clients.
TEST(DeviceIOConcurrency, StopIOWaitsForTheCycleAndNoCallbackFollowsIt) {
  auto hw = AudioHardware::create();
  SimulatedAudioHardware sim(hw);
  SimulatedDeviceConfig c;
  c.name = "Duplex";
  c.uid = "Duplex_UID";
  c.inputChannels = 1;
  c.outputChannels = 2;
  c.clock = {48000, 64, 0};  // 1.3 ms cycles
  auto device = sim.addDevice(c);

  std::atomic<bool> failed{false};
  auto worker = [&](int rounds) {
    for (int r = 0; r < rounds; ++r) {
      // Held by shared_ptr so the flag outlives the round for any callback that still holds the
      // lambda.
      auto stopped = std::make_shared<std::atomic<bool>>(false);
      AudioDeviceIOProcID id = 0;
      ASSERT_EQ(device->startIO(
                    [stopped, &failed](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList* out) {
                      if (stopped->load() || !in || !out || cycle.frameCount != 64) failed = true;
                      static_cast<float*>(out->buffers[0].data)[0] = 1;
                    },
                    id),
                kAudioHardwareNoError);
      std::this_thread::sleep_for(2ms);
      ASSERT_EQ(device->stopIO(id), kAudioHardwareNoError);
      stopped->store(true);  // a callback after stopIO returned would see this
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(worker, 25);
  for (auto& t : threads) t.join();
  // Gives any cycle still pending after the last stop time to run, so a late callback would be
  // caught.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(failed.load());
  EXPECT_FALSE(device->isRunningSomewhere());
  EXPECT_GT(device->framesConsumed(), 0u);
}

}  // namespace
}  // namespace orvella
