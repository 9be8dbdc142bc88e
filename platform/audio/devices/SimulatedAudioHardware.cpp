/*
 * Wraps an AudioHardware registry with a list of the simulated devices it published. addDevice
 * publishes first and records the device only on success. removeDevice forgets the device and then
 * withdraws it. The destructor removes every recorded device, and makeDefault forwards to the
 * registry's default-device setting.
 */
#include "platform/audio/devices/SimulatedAudioHardware.h"

#include <algorithm>

namespace orvella {

SimulatedAudioHardware::SimulatedAudioHardware(std::shared_ptr<AudioHardware> hardware)
    : hardware_(std::move(hardware)) {}

SimulatedAudioHardware::~SimulatedAudioHardware() {
  // Iterates over the copy that devices() returns, because removeDevice erases from devices_ under
  // the same mutex.
  for (const auto& device : devices()) removeDevice(device);
}

std::shared_ptr<SimulatedAudioDevice> SimulatedAudioHardware::addDevice(SimulatedDeviceConfig config) {
  auto device = SimulatedAudioDevice::make(std::move(config));
  // A refused device is never recorded, so the destructor will not try to withdraw it.
  if (hardware_->publish(device) != kAudioHardwareNoError) return nullptr;
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

void SimulatedAudioHardware::removeDevice(const std::shared_ptr<SimulatedAudioDevice>& device) {
  if (!device) return;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(devices_.begin(), devices_.end(), device);
    // A null, unknown or already removed device is ignored, so the registry is never asked to
    // withdraw it twice.
    if (it == devices_.end()) return;
    devices_.erase(it);
  }
  hardware_->withdraw(device->objectID());
}

OSStatus SimulatedAudioHardware::makeDefault(const std::shared_ptr<SimulatedAudioDevice>& device,
                                             AudioObjectPropertyScope scope) {
  // A null device is passed on as kAudioObjectUnknown.
  return hardware_->setDefaultDevice(scope, device ? device->objectID() : kAudioObjectUnknown);
}

std::vector<std::shared_ptr<SimulatedAudioDevice>> SimulatedAudioHardware::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace orvella
