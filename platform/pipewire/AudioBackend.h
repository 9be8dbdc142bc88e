#pragma once
// The audio devices the program runs on, chosen once at start-up: the PipeWire session's sources
// and sinks when a session answers, otherwise the simulated default devices (a microphone playing
// a noisy speech clip and speakers). Holding the backend keeps its devices published.
//
// Threads: start and destroy on the main thread.
#include <memory>
#include <string>

#include "platform/audio/SimulatedDefaultDevices.h"
#include "platform/pipewire/PipeWireAudioHardware.h"

namespace orvella {

struct AudioBackend {
  std::unique_ptr<pipewire::PipeWireAudioHardware> pipewire;
  std::unique_ptr<SimulatedAudioHardware> simulated;
  SimulatedDefaultDevices simulatedDevices;
  // "PipeWire", or "simulated (<why PipeWire is not used>)", for the log.
  std::string description;
};

AudioBackend startAudioBackend(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());

}  // namespace orvella
