#pragma once
// The audio manager's tests run on simulated devices under the deterministic loop: every queue,
// timer, device clock and tap runs on the test's thread against a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/AudioCaptureSink.h"
#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioRingBuffer.h"
#include "app/audio/MeterTap.h"
#include "app/audio/MicCheck.h"
#include "app/audio/NoiseChain.h"
#include "app/shell/DebugLog.h"
#include "app/shell/DebugLogCapture.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/engine/AudioUnitEffect.h"
#include "platform/audio/capture/CaptureAuthorization.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/runtime/MainLoop.h"

namespace orvella {

// The manager's insides that the tests look at.
struct AudioInputManagerProbe {
  static AudioEngine* processEngine(const AudioInputManager& m) { return m.processEngine_.get(); }
  static AudioEngine* monitorEngine(const AudioInputManager& m) { return m.monitorEngine_.get(); }
  static AudioSourceNode* source(const AudioInputManager& m) { return m.sourceNode_.get(); }
  static AudioUnitEQ* humFilter(const AudioInputManager& m) { return m.humFilterNode_.get(); }
  static AudioUnitEQ* equaliser(const AudioInputManager& m) { return m.eqNode_.get(); }
  static AudioUnitEffect* compressor(const AudioInputManager& m) { return m.dynamicsNode_.get(); }
  static std::shared_ptr<CaptureSession> captureSession(const AudioInputManager& m) { return m.captureSession_; }
  static AudioRingBuffer& ring(const AudioInputManager& m) { return *m.ring_; }
  static NoiseChain& noiseChain(const AudioInputManager& m) { return *m.noiseChain_; }
  static bool tapFeedsMonitor(const AudioInputManager& m) { return m.meterTap_->feedsMonitor(); }
  static float recentPeak(const AudioInputManager& m) { return m.recentPeak_; }
  static std::size_t autoLevelWindowSize(const AudioInputManager& m) { return m.autoLevel_.window().size(); }
  static void setVirtualMicConsumerActive(AudioInputManager& m, bool active) { m.setVirtualMicConsumerActive(active); }
  static void meterReading(AudioInputManager& m, float level, float peak, std::optional<std::vector<float>> bands) {
    m.applyMeterReading(level, peak, std::move(bands));
  }
  static void setGainDecibels(AudioInputManager& m, float decibels) { m.setGainDecibels(decibels); }
  static std::optional<AudioValueRange> gainRangeDecibels(const AudioInputManager& m) { return m.gainRangeDecibels(); }
  // State the panels show that only the engine's own parts set.
  static void setEngineStatus(AudioInputManager& m, std::optional<std::string> s) { m.setEngineStatus(std::move(s)); }
  static void setInstallingVirtualMic(AudioInputManager& m, bool on) { m.setInstallingVirtualMic(on); }
  static void setMicDriverUpdateAvailable(AudioInputManager& m, bool on) { m.setMicDriverUpdateAvailable(on); }
  static void setAIDenoiserState(AudioInputManager& m, AIDenoiserState s) { m.setAIDenoiserState(s); }
  static void setCalibrationLevels(AudioInputManager& m, float level, float speechPeak) {
    m.setCalibrationLevelDB(level);
    m.setCalibrationSpeechPeakDB(speechPeak);
  }
  static void setCalibrationSummary(AudioInputManager& m, std::optional<std::string> s) {
    m.setCalibrationSummary(std::move(s));
  }
};

class AudioManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultsStore::setStandard(store);
    LaunchArguments::set(std::vector<std::string>{});
    CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
    CaptureAuthorization::setSimulatedAnswer(true);
    log.emplace("audio-manager");
  }

  void TearDown() override {
    manager.reset();
    loop.runUntilIdle();
    log.reset();
  }

  static std::shared_ptr<SignalSource> tone(double frequency, double amplitude) {
    return GeneratedSignalSource::tone(frequency, amplitude, 48000);
  }

  std::shared_ptr<SimulatedAudioDevice> addMic(const std::string& name, std::shared_ptr<SignalSource> source = nullptr,
                                               std::vector<SimulatedVolumeControl> controls = {}) {
    return sim.addDevice({.name = name,
                          .uid = name + "_UID",
                          .inputChannels = 1,
                          .volumeControls = std::move(controls),
                          .source = source ? std::move(source) : tone(440, 0.25)});
  }

  std::shared_ptr<SimulatedAudioDevice> addSpeakers(const std::string& name = "Speakers") {
    return sim.addDevice({.name = name, .uid = name + "_UID", .outputChannels = 2});
  }

  // The driver's two devices as the audio server publishes them: the public input-only microphone
  // and the hidden output-only feeder.
  std::shared_ptr<SimulatedAudioDevice> addVirtualMic() {
    return sim.addDevice({.name = "Orvella Mic", .uid = AudioInputManager::kVirtualMicDeviceUID, .inputChannels = 2});
  }
  std::shared_ptr<SimulatedAudioDevice> addFeeder() {
    return sim.addDevice({.name = "Orvella Mic Feeder",
                          .uid = AudioInputManager::kVirtualMicFeederUID,
                          .outputChannels = 2,
                          .hidden = true});
  }

  AudioInputManager& launch(AIDenoiserLoader::Factory makeAIDenoiser = {}) {
    manager = std::make_unique<AudioInputManager>(AudioInputManager::Environment{hw, std::move(makeAIDenoiser)});
    return *manager;
  }

  void openPanel() {
    manager->setPanelVisible(true);
    manager->rebuildEngine();
  }
  void closePanel() {
    manager->setPanelVisible(false);
    manager->rebuildEngine();
  }

  // The log's messages, without their time stamps.
  std::vector<std::string> logLines() { return log->lines(); }
  std::vector<std::string> logLinesStartingWith(const std::string& prefix) { return log->linesStartingWith(prefix); }

  AudioEngine* processEngine() const { return AudioInputManagerProbe::processEngine(*manager); }

  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};
  std::shared_ptr<MemoryDefaults> store = std::make_shared<MemoryDefaults>();
  std::optional<testing::DebugLogCapture> log;
  std::unique_ptr<AudioInputManager> manager;
};

// The tests on real threads: fresh defaults, capture granted, and simulated devices whose clocks,
// queues, render and tap threads run on threads of their own while the test's thread runs the
// main loop: a mono microphone playing a 440 Hz tone and stereo speakers, both at 48 kHz in
// buffers of 256 frames.
struct ThreadedAudioRig {
  ThreadedAudioRig(const std::string& logName, double micAmplitude,
                   std::vector<SimulatedVolumeControl> micControls = {})
      : log(logName) {
    DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
    CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
    SimulatedDeviceConfig mic{"Mic", "Mic_UID", 1, 0, {48000, 256, 0}};
    mic.source = GeneratedSignalSource::tone(440, micAmplitude, 48000);
    mic.volumeControls = std::move(micControls);
    sim.addDevice(mic);
    sim.addDevice(SimulatedDeviceConfig{"Speakers", "Speakers_UID", 0, 2, {48000, 256, 0}});
  }

  void runFor(rt::Duration d) { main->runUntil(rt::now() + d); }
  // Runs the main loop until `done` holds. The limit is far beyond what a loaded machine needs, so
  // only a fault runs into it.
  template <typename Done>
  bool runUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      main->runUntil(rt::now() + std::chrono::milliseconds(10));
    }
    return done();
  }

  testing::DebugLogCapture log;
  std::shared_ptr<rt::MainLoop> main = rt::MainLoop::shared();
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};
};

}  // namespace orvella
