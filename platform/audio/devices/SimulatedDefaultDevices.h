#pragma once
// The simulated default devices the program runs on without audio hardware: a default input
// "Simulated Microphone" that plays a noisy speech clip from the test-audio folder (a generated
// voice-like signal when no clip is there) and a default output "Simulated Speakers".
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/devices/SimulatedAudioHardware.h"

namespace orvella {

struct SimulatedDefaultDevices {
  std::shared_ptr<SimulatedAudioDevice> microphone;
  std::shared_ptr<SimulatedAudioDevice> speakers;
  std::string microphoneSignal;  // the clip's path, or "generated voice"
};

// $ORVELLA_AUDIO_DIR when set, otherwise the test-audio folder the build was configured with.
std::filesystem::path simulatedAudioDirectory();

// Adds both devices to `provider` and makes them the defaults.
SimulatedDefaultDevices installSimulatedDefaultDevices(SimulatedAudioHardware& provider,
                                                       const std::filesystem::path& audioDirectory = simulatedAudioDirectory());

}  // namespace orvella
