/*
 * Sets up a per-process environment once: a log folder named after the process id, empty launch
 * arguments and capture simulated as authorised. Each `record` call then builds fresh simulated
 * hardware, with a microphone that plays the take once and a two-channel speaker device, runs an
 * AudioInputManager with the given noise settings for the take's length plus 0.1 s of virtual
 * time, and returns the speakers' first channel. The destructor flushes the log and deletes the
 * folder, ignoring errors.
 */
#include "bench/noise/EngineRecorder.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/audio/AudioInputManager.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/capture/CaptureAuthorization.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::bench {

struct EngineRecorder::State {
  rt::DeterministicLoop loop;
  std::filesystem::path logDir;
};

EngineRecorder::EngineRecorder() : state_(std::make_unique<State>()) {
  // The engine's log lines go to a folder of this run, not into the shared debug log.
  state_->logDir = std::filesystem::temp_directory_path() / ("orvella-noise-quality-" + std::to_string(::getpid()));
  std::filesystem::create_directories(state_->logDir);
  DebugLog::setPathForTesting((state_->logDir / "log").string());
  LaunchArguments::set(std::vector<std::string>{});
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
}

EngineRecorder::~EngineRecorder() {
  DebugLog::flush();
  std::error_code ignored;
  std::filesystem::remove_all(state_->logDir, ignored);
}

std::vector<float> EngineRecorder::record(const NoiseSettings& noise, const std::vector<float>& take) {
  constexpr double kRate = 48000;
  // Fresh in-memory defaults on every call, so settings stored while one take plays never reach
  // the next.
  DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
  auto hardware = AudioHardware::create();
  SimulatedAudioHardware sim{hardware};
  sim.addDevice(
      {.name = "Room Mic", .uid = "RoomMic_UID", .inputChannels = 1, .source = GeneratedSignalSource::once(take)});
  auto speakers = sim.addDevice({.name = "Speakers", .uid = "Speakers_UID", .outputChannels = 2});
  speakers->keepReceived(take.size());

  std::vector<float> heard;
  {
    AudioInputManager manager(AudioInputManager::Environment{hardware, {}});
    manager.setNoise(noise);
    manager.setMonitorEnabled(true);
    manager.setPanelVisible(true);
    manager.rebuildEngine();
    // Microphone and speakers start with the build, at the same moment of the virtual clock.
    state_->loop.advanceSeconds(static_cast<double>(take.size()) / kRate + 0.1);
    auto received = speakers->received();
    if (!received.empty()) heard = std::move(received[0]);
  }
  state_->loop.runUntilIdle();
  // Pads with silence, or cuts, to exactly the take's length, including when the speakers received
  // nothing.
  heard.resize(take.size(), 0.0f);
  return heard;
}

}  // namespace orvella::bench
