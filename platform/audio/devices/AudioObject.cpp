/*
 * Base-class plumbing for a published object: a default data size taken from the value itself, and
 * the link to the registry through which change notices travel. The registry sets the id and a
 * weak registry pointer through attach() and clears the pointer through detach().
 */
#include "platform/audio/devices/AudioObject.h"

#include "platform/audio/devices/AudioHardware.h"

namespace orvella {

OSStatus AudioObject::getPropertyDataSize(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                                          std::uint32_t& size) const {
  AudioPropertyValue value;
  // The size costs a full read of the value; on failure size is left untouched.
  OSStatus status = getPropertyData(address, qualifier, value);
  if (status == kAudioHardwareNoError) size = propertyDataSize(value);
  return status;
}

void AudioObject::propertiesChanged(std::vector<AudioObjectPropertyAddress> addresses) const {
  std::shared_ptr<AudioHardware> hardware;
  {
    std::lock_guard lock(hardwareMutex_);
    // The pointer is copied under the lock and used after it is released, so the registry's
    // propertiesChanged never runs while hardwareMutex_ is held.
    hardware = hardware_.lock();
  }
  const AudioObjectID id = objectID();
  // With no registry or no id yet, the notice is dropped.
  if (hardware && id != kAudioObjectUnknown) hardware->propertiesChanged(id, addresses);
}

void AudioObject::attach(AudioObjectID id, std::weak_ptr<AudioHardware> hardware) {
  std::lock_guard lock(hardwareMutex_);
  hardware_ = std::move(hardware);
  id_.store(id);
}

void AudioObject::detach() {
  std::lock_guard lock(hardwareMutex_);
  // The id stays set; only the route to listeners is cut.
  hardware_.reset();
}

}  // namespace orvella
