/*
 * Checks writes to the output unit's properties and forwards a device choice to the engine. The
 * chosen device is recorded only when the engine accepts it.
 */
#include "platform/audio/engine/AudioOutputUnit.h"

#include <cstring>

#include "platform/audio/engine/AudioEngine.h"

namespace orvella {

OSStatus AudioOutputUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                      const void* data, std::uint32_t size) {
  if (property != kAudioOutputUnitProperty_CurrentDevice) return kAudioUnitErr_InvalidProperty;
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  // The value must be exactly one device id. A null pointer or any other size is rejected before
  // anything is copied.
  if (!data || size != sizeof(AudioObjectID)) return kAudioUnitErr_InvalidPropertyValue;
  AudioObjectID device = 0;
  std::memcpy(&device, data, sizeof device);
  return setCurrentDevice(device);
}

OSStatus AudioOutputUnit::setCurrentDevice(AudioObjectID device) {
  const OSStatus status = engine_.setOutputDevice(device);
  // On failure the previously chosen device stays recorded.
  if (status == noErr) device_ = device;
  return status;
}

}  // namespace orvella
