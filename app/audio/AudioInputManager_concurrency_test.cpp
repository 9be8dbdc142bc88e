// The audio manager on real threads: the capture queue, the devices' clocks, the render and tap
// threads run while the main thread rebuilds, records a mic check and finally lets the manager go.
#include <gtest/gtest.h>

#include <chrono>

#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/MicCheck.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

TEST(AudioInputManagerThreads, RebuildsWhileCaptureRenderAndTapRunAndGoesAwayCleanly) {
  ThreadedAudioRig rig("audio-threads", 0.3);
  rig.sim.addDevice(SimulatedDeviceConfig{"Orvella Mic Feeder", AudioInputManager::kVirtualMicFeederUID, 0, 2,
                                          {48000, 256, 0}, true});

  {
    AudioInputManager manager(AudioInputManager::Environment{rig.hw, {}});
    // Sending to the feeder with a reader: the tap also feeds the monitor engine when monitoring.
    AudioInputManagerProbe::setVirtualMicConsumerActive(manager, true);
    manager.setPanelVisible(true);
    manager.setSendToVirtualMic(true);
    manager.micCheck().record();
    float loudest = -120;
    for (int i = 0; i < 6; ++i) {
      rig.runFor(60ms);
      loudest = std::max(loudest, manager.levelDB());
      NoiseSettings noise;
      noise.reductionStrength = 0.1 * i;
      noise.humFilterEnabled = i % 2 == 0;
      manager.setNoise(noise);  // settings reach the running chain under its lock
      manager.setMonitorEnabled(i % 2 == 1);  // every set rebuilds
    }
    // The tone reaches the meter through the last rebuild too.
    EXPECT_TRUE(rig.runUntil([&] {
      loudest = std::max(loudest, manager.levelDB());
      return loudest > -30.0f;
    })) << "loudest " << loudest << " dB";
    manager.micCheck().stopRecording();
    EXPECT_EQ(manager.micCheck().state(), MicCheck::State::playing);
    rig.runFor(100ms);
  }
  rig.runFor(20ms);
}

}  // namespace
}  // namespace orvella
