#include "platform/pipewire/AudioBackend.h"

namespace orvella {

AudioBackend startAudioBackend(std::shared_ptr<AudioHardware> hardware) {
  AudioBackend backend;
  backend.hardware = hardware;
  std::string error;
  backend.pipewire = pipewire::PipeWireAudioHardware::connect(hardware, &error);
  // The devices the session has now are listed before anything asks for them.
  if (backend.pipewire && backend.pipewire->synchronize()) {
    backend.description = "PipeWire";
    return backend;
  }
  if (backend.pipewire) error = "the PipeWire session does not answer";
  backend.pipewire.reset();
  backend.simulated = std::make_unique<SimulatedAudioHardware>(hardware);
  backend.simulatedDevices = installSimulatedDefaultDevices(*backend.simulated);
  backend.description = "simulated (" + error + ")";
  return backend;
}

bool rejoinLostPipeWireSession(AudioBackend& backend) {
  if (backend.simulated || (backend.pipewire && backend.pipewire->isConnected())) return false;
  // The lost provider goes first: on its way out it clears the defaults the new one sets.
  backend.pipewire.reset();
  auto fresh = pipewire::PipeWireAudioHardware::connect(backend.hardware);
  if (!fresh || !fresh->synchronize()) return false;  // tried again on the next call
  backend.pipewire = std::move(fresh);
  return true;
}

}  // namespace orvella
