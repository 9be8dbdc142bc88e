#pragma once
// The system-wide registry of audio objects and the property API clients use on them.
//
// Clients address a property by object id, selector, scope and element: has, is-settable, get
// size, get, set, and listeners that a queue (normally the main queue) receives. The registry
// itself is the system object (kAudioObjectSystemObject): the device list, the default input and
// output devices and the UID-to-device translation.
//
// Providers contribute objects through the same registry (the provider seam):
//  - allocateObjectID() reserves ids, so that a provider can name its objects' ids in property
//    data (stream lists, owners) before it publishes them; ids are unique across all providers
//    and never reused while the process runs. A provider that has ids of its own (a plug-in
//    driver) maps them to allocated ids, also inside property data that carries ids.
//  - publish() makes an object visible; a device joins the device list unless its
//    kAudioDevicePropertyIsHidden is nonzero (hidden devices are still found by UID). withdraw()
//    removes it: listeners of the device list and of the defaults hear of it, the object's own
//    listeners are dropped.
//  - An object reports changes of its own properties through AudioObject::propertiesChanged().
//  - Devices move audio through the AudioDevice I/O contract (AudioDevice.h), usually by
//    deriving from ClockedAudioDevice.
//
// Threads: every method may be called from any thread. The registry's lock guards its maps and is
// never held while an object's method or a listener runs. Listeners run on the queue given when
// they were added; a listener removed on that queue is never called afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/devices/AudioDevice.h"
#include "platform/audio/devices/AudioObject.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

using AudioObjectPropertyListener =
    std::function<void(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)>;
using AudioObjectPropertyListenerID = std::uint64_t;

class AudioHardware : public std::enable_shared_from_this<AudioHardware> {
 public:
  static std::shared_ptr<AudioHardware> create();
  // The process's registry, which the program and the providers it loads share.
  static std::shared_ptr<AudioHardware> shared();

  ~AudioHardware();
  AudioHardware(const AudioHardware&) = delete;
  AudioHardware& operator=(const AudioHardware&) = delete;

  // ---- Client API ----
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable) const;
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t& size,
                               const AudioPropertyValue* qualifier = nullptr) const;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, AudioPropertyValue& value,
                           const AudioPropertyValue* qualifier = nullptr) const;
  // Typed form: kAudioHardwareBadPropertySizeError when the property holds another type.
  template <class T>
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, T& value,
                           const AudioPropertyValue* qualifier = nullptr) const {
    AudioPropertyValue v;
    OSStatus status = getPropertyData(object, address, v, qualifier);
    if (status != kAudioHardwareNoError) return status;
    if (!std::holds_alternative<T>(v)) return kAudioHardwareBadPropertySizeError;
    value = std::get<T>(std::move(v));
    return kAudioHardwareNoError;
  }
  OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           const AudioPropertyValue& value, const AudioPropertyValue* qualifier = nullptr);

  // `address` may hold wildcards. kAudioHardwareBadObjectError for an unknown object.
  OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address, rt::DispatchQueue queue,
                               AudioObjectPropertyListener listener, AudioObjectPropertyListenerID& id);
  OSStatus removePropertyListener(AudioObjectPropertyListenerID id);

  // The device behind an id, for I/O clients (capture sessions, engine outputs); null when the id
  // names no published device.
  std::shared_ptr<AudioDevice> device(AudioObjectID object) const;

  // ---- Provider API ----
  AudioObjectID allocateObjectID();
  // Publishes under a fresh id, or under an id from allocateObjectID(). Fails with
  // kAudioHardwareBadObjectError when the id is not reserved or the object is already published.
  OSStatus publish(const std::shared_ptr<AudioObject>& object, AudioObjectID id = kAudioObjectUnknown);
  void withdraw(AudioObjectID object);
  // Makes a device the default input or output (scope input or output); kAudioObjectUnknown
  // returns to the automatic choice (the first listed device with channels in that scope).
  OSStatus setDefaultDevice(AudioObjectPropertyScope scope, AudioObjectID device);
  // Delivers a change of `object`'s properties to the listeners that match.
  void propertiesChanged(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses);

 private:
  AudioHardware();

  struct Listener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    rt::DispatchQueue queue;
    std::shared_ptr<const AudioObjectPropertyListener> block;
    std::shared_ptr<std::atomic<bool>> alive;
  };
  struct Entry {
    std::shared_ptr<AudioObject> object;
    std::uint64_t order;  // publication order, the order of the device list
  };

  std::shared_ptr<AudioObject> object(AudioObjectID id) const;
  bool isSystemProperty(const AudioObjectPropertyAddress& address) const;
  OSStatus getSystemProperty(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                             AudioPropertyValue& value) const;
  OSStatus setSystemProperty(const AudioObjectPropertyAddress& address, const AudioPropertyValue& value);
  std::vector<AudioObjectID> deviceList() const;
  AudioObjectID defaultDevice(AudioObjectPropertyScope scope) const;
  // Notifies the device list's listeners (when it changed) and those of a default that changed.
  void systemChanged(bool deviceListChanged);

  mutable std::mutex mutex_;  // guards every member below
  AudioObjectID nextID_ = kAudioObjectSystemObject + 1;
  std::uint64_t nextOrder_ = 0;
  std::map<AudioObjectID, Entry> objects_;
  std::set<AudioObjectID> reserved_;
  AudioObjectID explicitDefaultInput_ = kAudioObjectUnknown;
  AudioObjectID explicitDefaultOutput_ = kAudioObjectUnknown;
  AudioObjectID notifiedDefaultInput_ = kAudioObjectUnknown;   // the defaults listeners last heard of
  AudioObjectID notifiedDefaultOutput_ = kAudioObjectUnknown;
  AudioObjectPropertyListenerID nextListenerID_ = 1;
  std::map<AudioObjectPropertyListenerID, Listener> listeners_;
};

}  // namespace orvella
