#pragma once
// One object of the audio device and property API as a provider implements it: a device, a
// stream, a box. The registry (AudioHardware) hands every client call for the object's id to
// these methods; the provider answers them from its own state.
//
// Threads: every method may be called from any thread, also concurrently; an implementation
// guards its own state. An implementation must not call the registry's client methods for
// objects of its own provider while it holds its own lock (the registry calls it without any
// lock of its own held, so that order is the only one that matters).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/devices/AudioHardwareTypes.h"

namespace orvella {

class AudioHardware;

class AudioObject : public std::enable_shared_from_this<AudioObject> {
 public:
  virtual ~AudioObject() = default;
  AudioObject(const AudioObject&) = delete;
  AudioObject& operator=(const AudioObject&) = delete;

  // The id the registry gave the object; kAudioObjectUnknown until it is published.
  AudioObjectID objectID() const { return id_.load(); }

  virtual AudioClassID classID() const = 0;
  virtual bool hasProperty(const AudioObjectPropertyAddress& address) const = 0;
  virtual OSStatus isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const = 0;
  // By default the size of what getPropertyData() returns.
  virtual OSStatus getPropertyDataSize(const AudioObjectPropertyAddress& address,
                                       const AudioPropertyValue* qualifier, std::uint32_t& size) const;
  virtual OSStatus getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                                   AudioPropertyValue& value) const = 0;
  virtual OSStatus setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                                   const AudioPropertyValue& value) = 0;

 protected:
  AudioObject() = default;

  // Tells the object's listeners that these properties changed. Any thread; returns at once.
  // Does nothing while the object is not published.
  void propertiesChanged(std::vector<AudioObjectPropertyAddress> addresses) const;
  // Called once the registry has removed the object (any thread, no registry lock held).
  virtual void didWithdraw() {}

 private:
  friend class AudioHardware;
  void attach(AudioObjectID id, std::weak_ptr<AudioHardware> hardware);
  void detach();

  std::atomic<AudioObjectID> id_{kAudioObjectUnknown};
  mutable std::mutex hardwareMutex_;  // guards hardware_
  std::weak_ptr<AudioHardware> hardware_;
};

}  // namespace orvella
