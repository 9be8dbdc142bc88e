#pragma once
// The audio unit of an engine's output node, through which the engine's output device is chosen
// (kAudioOutputUnitProperty_CurrentDevice). Until one is set the engine plays on the system's
// default output device as it is when the engine starts.
//
// Threads: the engine's thread.
#include <cstdint>

#include "platform/audio/units/AudioUnitTypes.h"

namespace orvella {

class AudioEngine;

class AudioOutputUnit {
 public:
  // kAudioOutputUnitProperty_CurrentDevice, global scope, element 0, a 4-byte device id.
  // kAudioHardwareBadDeviceError for an unknown device, kAudioUnitErr_InvalidPropertyValue for a
  // device without output channels; a running engine moves to the new device at once.
  OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, std::uint32_t size);
  OSStatus setCurrentDevice(AudioObjectID device);
  // The device set, or kAudioObjectUnknown for the system's default output.
  AudioObjectID currentDevice() const { return device_; }

 private:
  friend class AudioOutputNode;
  explicit AudioOutputUnit(AudioEngine& engine) : engine_(engine) {}
  AudioEngine& engine_;
  AudioObjectID device_ = kAudioObjectUnknown;
};

}  // namespace orvella
