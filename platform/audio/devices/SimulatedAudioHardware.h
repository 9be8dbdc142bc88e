#pragma once
// The simulated provider: the devices a machine without audio hardware (and every test) has.
// Adding a device publishes it in the registry (hot-plug: the device list's listeners hear of
// it), removing it withdraws it. Destroying the provider removes its devices.
//
// Threads: any thread; `mutex_` guards the device list and is not held while the registry runs.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/audio/devices/SimulatedAudioDevice.h"

namespace orvella {

class SimulatedAudioHardware {
 public:
  explicit SimulatedAudioHardware(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());
  ~SimulatedAudioHardware();
  SimulatedAudioHardware(const SimulatedAudioHardware&) = delete;
  SimulatedAudioHardware& operator=(const SimulatedAudioHardware&) = delete;

  // Null when the registry refuses the device.
  std::shared_ptr<SimulatedAudioDevice> addDevice(SimulatedDeviceConfig config);
  void removeDevice(const std::shared_ptr<SimulatedAudioDevice>& device);
  // Makes the device the system's default in that scope (input or output).
  OSStatus makeDefault(const std::shared_ptr<SimulatedAudioDevice>& device, AudioObjectPropertyScope scope);

  const std::shared_ptr<AudioHardware>& hardware() const { return hardware_; }
  std::vector<std::shared_ptr<SimulatedAudioDevice>> devices() const;

 private:
  std::shared_ptr<AudioHardware> hardware_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimulatedAudioDevice>> devices_;
};

}  // namespace orvella
