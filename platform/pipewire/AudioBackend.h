#pragma once
// The audio devices the program runs on, chosen once at start-up: the PipeWire session's sources
// and sinks when a session answers, otherwise the simulated default devices (a microphone playing
// a noisy speech clip and speakers). Holding the backend keeps its devices published. A PipeWire
// session that goes away (PipeWire restarted) withdraws its devices; rejoinLostPipeWireSession()
// publishes the new session's.
//
// Threads: start, rejoin and destroy on the main thread.
#include <memory>
#include <string>

#include "platform/audio/devices/SimulatedDefaultDevices.h"
#include "platform/pipewire/PipeWireAudioHardware.h"

namespace orvella {

struct AudioBackend {
  std::unique_ptr<pipewire::PipeWireAudioHardware> pipewire;
  std::unique_ptr<SimulatedAudioHardware> simulated;
  SimulatedDefaultDevices simulatedDevices;
  // "PipeWire", or "simulated (<why PipeWire is not used>)", for the log.
  std::string description;
  std::shared_ptr<AudioHardware> hardware;
};

AudioBackend startAudioBackend(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());

// When the backend's PipeWire session went away, connects to the session that answers now and
// publishes its devices; true when it did. Does nothing on the simulated devices or while the
// session is there. Blocks while a new session answers its first questions (a few milliseconds).
bool rejoinLostPipeWireSession(AudioBackend& backend);

}  // namespace orvella
