/*
 * Builds CaptureDevice values from an AudioHardware registry. Each lookup resolves an object ID
 * through a property of the system object and hands it to make. make rejects devices without input
 * channels and reads the UID and name, falling back when either read fails.
 */
#include "platform/audio/capture/CaptureDevice.h"

namespace orvella {

std::optional<CaptureDevice> CaptureDevice::make(const std::shared_ptr<AudioHardware>& hardware, AudioObjectID id) {
  auto device = hardware->device(id);
  // Both an ID the registry does not know and a device with only output channels yield none, so
  // output-only devices never become capture devices.
  if (!device || device->channelCount(kAudioObjectPropertyScopeInput) == 0) return std::nullopt;
  CaptureDevice d;
  d.hardware_ = hardware;
  d.deviceID_ = id;
  if (hardware->getPropertyData(id, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}, d.uniqueID_) !=
      kAudioHardwareNoError) {
    // When the UID cannot be read, the decimal object ID is used as the unique ID; device 42, for
    // example, gets "42".
    d.uniqueID_ = std::to_string(id);
  }
  if (hardware->getPropertyData(id, {kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0}, d.localizedName_) !=
      kAudioHardwareNoError) {
    // The name falls back to the unique ID, which may itself be the numeric object ID.
    d.localizedName_ = d.uniqueID_;
  }
  return d;
}

std::vector<CaptureDevice> CaptureDevice::audioDevices(std::shared_ptr<AudioHardware> hardware) {
  std::vector<AudioObjectID> ids;
  // If this read fails, ids stays empty and the result is an empty list. IDs that make rejects are
  // skipped, and the rest keep the order of the system list.
  hardware->getPropertyData(kAudioObjectSystemObject,
                            {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}, ids);
  std::vector<CaptureDevice> devices;
  for (AudioObjectID id : ids) {
    if (auto d = make(hardware, id)) devices.push_back(std::move(*d));
  }
  return devices;
}

std::optional<CaptureDevice> CaptureDevice::withUniqueID(const std::string& uniqueID,
                                                         std::shared_ptr<AudioHardware> hardware) {
  const AudioPropertyValue qualifier = uniqueID;
  std::uint32_t id = kAudioObjectUnknown;
  // The UID travels as the qualifier of the translate property. A failed read and an unknown ID
  // both yield none before make is reached.
  if (hardware->getPropertyData(kAudioObjectSystemObject,
                                {kAudioHardwarePropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 0}, id,
                                &qualifier) != kAudioHardwareNoError ||
      id == kAudioObjectUnknown) {
    return std::nullopt;
  }
  return make(hardware, id);
}

std::optional<CaptureDevice> CaptureDevice::defaultAudioDevice(std::shared_ptr<AudioHardware> hardware) {
  std::uint32_t id = kAudioObjectUnknown;
  // Reads the system's default input device. With no default device set, the ID stays
  // kAudioObjectUnknown and the result is none.
  if (hardware->getPropertyData(kAudioObjectSystemObject,
                                {kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0}, id) !=
          kAudioHardwareNoError ||
      id == kAudioObjectUnknown) {
    return std::nullopt;
  }
  return make(hardware, id);
}

}  // namespace orvella
