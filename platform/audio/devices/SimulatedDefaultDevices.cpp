/*
 * Sets up the default input and output devices used when no audio hardware is present. The
 * microphone's signal is chosen first: a fixed long clip, then the noisy clips in name order, and
 * a synthetic voice when none opens. The label of the chosen signal is recorded in
 * microphoneSignal. Then a one-channel input device and a two-channel output device, each with a
 * master volume control, are added through the provider and made the system defaults.
 */
#include "platform/audio/devices/SimulatedDefaultDevices.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/WavSignalSource.h"

#ifndef ORVELLA_AUDIO_DIR
// Builds that do not define the folder get an empty path, so only the environment variable can
// point somewhere.
#define ORVELLA_AUDIO_DIR ""
#endif

namespace orvella {
namespace {

// The long clip first (speech with train noise); else the first noisy clip by name.
std::shared_ptr<WavSignalSource> noisyClip(const std::filesystem::path& directory, std::string& chosen) {
  // The long clip is listed whether or not it exists. A missing file fails to open and the loop
  // moves on.
  std::vector<std::filesystem::path> candidates{directory / "long" / "clean_9utt__train_fs157873__snrp05dB.wav"};
  std::error_code error;
  std::vector<std::filesystem::path> noisy;
  // The error_code overload makes a missing or unreadable folder yield no entries instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory / "noisy", error)) {
    if (entry.path().extension() == ".wav") noisy.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so sorting makes the "first noisy clip" the same on
  // every run.
  std::sort(noisy.begin(), noisy.end());
  candidates.insert(candidates.end(), noisy.begin(), noisy.end());
  for (const auto& path : candidates) {
    if (auto source = WavSignalSource::open(path)) {
      chosen = path.string();
      return source;
    }
  }
  return nullptr;
}

}  // namespace

std::filesystem::path simulatedAudioDirectory() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("ORVELLA_AUDIO_DIR"); dir && *dir) return dir;
  return ORVELLA_AUDIO_DIR;
}

SimulatedDefaultDevices installSimulatedDefaultDevices(SimulatedAudioHardware& provider,
                                                       const std::filesystem::path& audioDirectory) {
  SimulatedDefaultDevices devices;
  std::shared_ptr<SignalSource> signal = noisyClip(audioDirectory, devices.microphoneSignal);
  if (!signal) {
    // Reached when no candidate opened, including when the folder does not exist.
    signal = GeneratedSignalSource::syntheticVoice(48000);
    devices.microphoneSignal = "generated voice";
  }

  SimulatedDeviceConfig mic;
  mic.name = "Simulated Microphone";
  mic.uid = "SimulatedMicrophone_UID";
  mic.inputChannels = 1;
  mic.volumeControls = {SimulatedVolumeControl{kAudioObjectPropertyScopeInput, 0, true, true, -20, 20, 0.5f}};
  mic.source = std::move(signal);
  devices.microphone = provider.addDevice(std::move(mic));

  SimulatedDeviceConfig speakers;
  speakers.name = "Simulated Speakers";
  speakers.uid = "SimulatedSpeakers_UID";
  speakers.outputChannels = 2;
  speakers.volumeControls = {SimulatedVolumeControl{kAudioObjectPropertyScopeOutput, 0, true, true, -64, 0, 1.0f}};
  devices.speakers = provider.addDevice(std::move(speakers));

  // If addDevice returned null, makeDefault receives null and passes kAudioObjectUnknown to the
  // registry.
  provider.makeDefault(devices.microphone, kAudioObjectPropertyScopeInput);
  provider.makeDefault(devices.speakers, kAudioObjectPropertyScopeOutput);
  return devices;
}

}  // namespace orvella
