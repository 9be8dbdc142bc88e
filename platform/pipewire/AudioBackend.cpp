#include "platform/pipewire/AudioBackend.h"

namespace orvella {

AudioBackend startAudioBackend(std::shared_ptr<AudioHardware> hardware) {
  AudioBackend backend;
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

}  // namespace orvella
