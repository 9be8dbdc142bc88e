#pragma once
// An audio capture device: a device of the registry with input channels, named by its unique
// ID (the device's UID) and localized name (the device's name).
//
// Threads: any thread; a CaptureDevice is a plain value.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioHardware.h"

namespace orvella {

class CaptureDevice {
 public:
  // The input devices in the order of the system's device list.
  static std::vector<CaptureDevice> audioDevices(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());
  // Also finds a hidden input device.
  static std::optional<CaptureDevice> withUniqueID(const std::string& uniqueID,
                                                   std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());
  // The system's default input device.
  static std::optional<CaptureDevice> defaultAudioDevice(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared());

  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& localizedName() const { return localizedName_; }
  AudioObjectID deviceID() const { return deviceID_; }
  const std::shared_ptr<AudioHardware>& hardware() const { return hardware_; }

 private:
  static std::optional<CaptureDevice> make(const std::shared_ptr<AudioHardware>& hardware, AudioObjectID id);

  std::shared_ptr<AudioHardware> hardware_;
  AudioObjectID deviceID_ = kAudioObjectUnknown;
  std::string uniqueID_;
  std::string localizedName_;
};

}  // namespace orvella
