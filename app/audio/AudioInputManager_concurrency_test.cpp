// The audio manager on real threads: the capture queue, the devices' clocks, the render and tap
// threads run while the main thread rebuilds, records a mic check and finally lets the manager go.
#include <gtest/gtest.h>

#include <chrono>

#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/MicCheck.h"
#include "app/shell/DebugLogCapture.h"
#include "platform/audio/CaptureAuthorization.h"
#include "platform/audio/GeneratedSignalSource.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/runtime/MainLoop.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

TEST(AudioInputManagerThreads, RebuildsWhileCaptureRenderAndTapRunAndGoesAwayCleanly) {
  testing::DebugLogCapture log("audio-threads");
  DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
  auto main = rt::MainLoop::shared();
  auto runFor = [&](rt::Duration d) { main->runUntil(rt::now() + d); };

  auto hw = AudioHardware::create();
  SimulatedAudioHardware sim(hw);
  SimulatedDeviceConfig mic{"Mic", "Mic_UID", 1, 0, {48000, 256, 0}};
  mic.source = GeneratedSignalSource::tone(440, 0.3, 48000);
  sim.addDevice(mic);
  sim.addDevice(SimulatedDeviceConfig{"Speakers", "Speakers_UID", 0, 2, {48000, 256, 0}});
  sim.addDevice(SimulatedDeviceConfig{"Orvella Mic Feeder", AudioInputManager::kVirtualMicFeederUID, 0, 2,
                                      {48000, 256, 0}, true});

  {
    AudioInputManager manager(AudioInputManager::Environment{hw, {}});
    // Sending to the feeder with a reader: the tap also feeds the monitor engine when monitoring.
    AudioInputManagerProbe::setVirtualMicConsumerActive(manager, true);
    manager.setPanelVisible(true);
    manager.setSendToVirtualMic(true);
    manager.micCheck().record();
    float loudest = -120;
    for (int i = 0; i < 6; ++i) {
      runFor(60ms);
      loudest = std::max(loudest, manager.levelDB());
      NoiseSettings noise;
      noise.reductionStrength = 0.1 * i;
      noise.humFilterEnabled = i % 2 == 0;
      manager.setNoise(noise);  // settings reach the running chain under its lock
      manager.setMonitorEnabled(i % 2 == 1);  // every set rebuilds
    }
    manager.micCheck().stopRecording();
    runFor(100ms);
    EXPECT_GT(loudest, -30.0f);
    EXPECT_EQ(manager.micCheck().state(), MicCheck::State::playing);
  }
  runFor(20ms);
}

}  // namespace
}  // namespace orvella
