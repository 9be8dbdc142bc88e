/*
 * Keeps published objects in a map keyed by id, each with its publication order, and routes every
 * property call either to the system object's own handlers or to the published object behind the
 * id. Each method takes mutex_ only to copy what it needs out of objects_ or listeners_, then
 * calls objects' methods and posts listeners with the lock released. publish, withdraw and
 * setDefaultDevice end in systemChanged, which recomputes both defaults and notifies only what
 * differs from what listeners last heard. Each listener carries a shared alive flag; removal
 * clears it, and a delivery already queued checks it before calling.
 */
#include "platform/audio/devices/AudioHardware.h"

#include <algorithm>
#include <optional>

namespace orvella {
namespace {

// The fixed addresses systemChanged reports, in global scope and main element, so they pass
// isSystemProperty.
constexpr AudioObjectPropertyAddress kDeviceListAddress{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                                        kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDefaultInputAddress{kAudioHardwarePropertyDefaultInputDevice,
                                                          kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDefaultOutputAddress{kAudioHardwarePropertyDefaultOutputDevice,
                                                           kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

// Only a nonzero uint32 hides: an object without the property, a failed read or a value of another
// type all count as visible.
bool isHidden(const AudioObject& object) {
  AudioPropertyValue value;
  const AudioObjectPropertyAddress address{kAudioDevicePropertyIsHidden, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  if (!object.hasProperty(address) || object.getPropertyData(address, nullptr, value) != kAudioHardwareNoError) {
    return false;
  }
  const auto* flag = std::get_if<std::uint32_t>(&value);
  return flag && *flag != 0;
}

// nullopt on a failed read or a non-string value, so such a device never matches a UID in
// translation.
std::optional<std::string> uidOf(const AudioObject& object) {
  AudioPropertyValue value;
  const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  if (object.getPropertyData(address, nullptr, value) != kAudioHardwareNoError) return std::nullopt;
  if (const auto* uid = std::get_if<std::string>(&value)) return *uid;
  return std::nullopt;
}

}  // namespace

// The constructor is private, so make_shared cannot reach it; create calls new from inside the
// class.
std::shared_ptr<AudioHardware> AudioHardware::create() { return std::shared_ptr<AudioHardware>(new AudioHardware); }

std::shared_ptr<AudioHardware> AudioHardware::shared() {
  // The heap shared_ptr is never deleted, so ~AudioHardware never runs for the shared registry and
  // its objects stay attached until exit.
  static auto* hardware = new std::shared_ptr<AudioHardware>(create());  // lives for the process
  return *hardware;
}

AudioHardware::AudioHardware() = default;

AudioHardware::~AudioHardware() {
  // Objects were attached with weak_from_this, which can no longer be locked once destruction has
  // begun; the entries themselves are released by the map's destructor.
  for (auto& [id, entry] : objects_) entry.object->detach();
}

// Returns a shared_ptr copy taken under the lock, so the caller keeps the object alive even if it
// is withdrawn meanwhile.
std::shared_ptr<AudioObject> AudioHardware::object(AudioObjectID id) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second.object;
}

// Null both for an unknown id and for a published object that is not an AudioDevice.
std::shared_ptr<AudioDevice> AudioHardware::device(AudioObjectID id) const {
  return std::dynamic_pointer_cast<AudioDevice>(object(id));
}

// Wildcard scopes or elements do not match here, so a wildcard address on the system object is
// never reported as present.
bool AudioHardware::isSystemProperty(const AudioObjectPropertyAddress& address) const {
  if (address.scope != kAudioObjectPropertyScopeGlobal || address.element != kAudioObjectPropertyElementMain) {
    return false;
  }
  switch (address.selector) {
    case kAudioObjectPropertyClass:
    case kAudioHardwarePropertyDevices:
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice:
    case kAudioHardwarePropertyTranslateUIDToDevice:
      return true;
    default:
      return false;
  }
}

bool AudioHardware::hasProperty(AudioObjectID id, const AudioObjectPropertyAddress& address) const {
  // Unknown ids give false, not an error.
  if (id == kAudioObjectSystemObject) return isSystemProperty(address);
  auto target = object(id);
  return target && target->hasProperty(address);
}

OSStatus AudioHardware::isPropertySettable(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                           bool& settable) const {
  if (id == kAudioObjectSystemObject) {
    if (!isSystemProperty(address)) return kAudioHardwareUnknownPropertyError;
    // Only the two defaults are settable; the class, device list and translation are read-only,
    // which setSystemProperty enforces.
    settable = address.selector == kAudioHardwarePropertyDefaultInputDevice ||
               address.selector == kAudioHardwarePropertyDefaultOutputDevice;
    return kAudioHardwareNoError;
  }
  auto target = object(id);
  if (!target) return kAudioHardwareBadObjectError;
  return target->isPropertySettable(address, settable);
}

OSStatus AudioHardware::getPropertyDataSize(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                            std::uint32_t& size, const AudioPropertyValue* qualifier) const {
  if (id == kAudioObjectSystemObject) {
    AudioPropertyValue value;
    // The size comes from actually reading the value, so a device list size reflects the list at
    // this moment, and translation needs its qualifier here too.
    OSStatus status = getSystemProperty(address, qualifier, value);
    if (status == kAudioHardwareNoError) size = propertyDataSize(value);
    return status;
  }
  auto target = object(id);
  if (!target) return kAudioHardwareBadObjectError;
  return target->getPropertyDataSize(address, qualifier, size);
}

OSStatus AudioHardware::getPropertyData(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                        AudioPropertyValue& value, const AudioPropertyValue* qualifier) const {
  if (id == kAudioObjectSystemObject) return getSystemProperty(address, qualifier, value);
  auto target = object(id);
  if (!target) return kAudioHardwareBadObjectError;
  return target->getPropertyData(address, qualifier, value);
}

OSStatus AudioHardware::setPropertyData(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                        const AudioPropertyValue& value, const AudioPropertyValue* qualifier) {
  if (id == kAudioObjectSystemObject) return setSystemProperty(address, value);
  auto target = object(id);
  if (!target) return kAudioHardwareBadObjectError;
  return target->setPropertyData(address, qualifier, value);
}

OSStatus AudioHardware::getSystemProperty(const AudioObjectPropertyAddress& address,
                                          const AudioPropertyValue* qualifier, AudioPropertyValue& value) const {
  if (!isSystemProperty(address)) return kAudioHardwareUnknownPropertyError;
  switch (address.selector) {
    case kAudioObjectPropertyClass:
      value = kAudioSystemObjectClassID;
      return kAudioHardwareNoError;
    case kAudioHardwarePropertyDevices:
      value = deviceList();
      return kAudioHardwareNoError;
    case kAudioHardwarePropertyDefaultInputDevice:
      value = defaultDevice(kAudioObjectPropertyScopeInput);
      return kAudioHardwareNoError;
    case kAudioHardwarePropertyDefaultOutputDevice:
      value = defaultDevice(kAudioObjectPropertyScopeOutput);
      return kAudioHardwareNoError;
    case kAudioHardwarePropertyTranslateUIDToDevice: {
      // The qualifier must hold a string UID; a missing one or another type fails with a size
      // error.
      const auto* uid = qualifier ? std::get_if<std::string>(qualifier) : nullptr;
      if (!uid) return kAudioHardwareBadPropertySizeError;
      std::vector<std::shared_ptr<AudioObject>> candidates;
      {
        std::lock_guard lock(mutex_);
        // Snapshot in publication order under the lock, then match outside it, because uidOf calls
        // each object's getPropertyData. Hidden devices are searched too, and with duplicate UIDs
        // the earliest published wins.
        std::vector<const Entry*> ordered;
        for (const auto& [id, entry] : objects_) ordered.push_back(&entry);
        std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->order < b->order; });
        for (const Entry* e : ordered) candidates.push_back(e->object);
      }
      AudioObjectID found = kAudioObjectUnknown;
      for (const auto& candidate : candidates) {
        if (candidate->classID() != kAudioDeviceClassID) continue;
        if (uidOf(*candidate) == *uid) {
          found = candidate->objectID();
          break;
        }
      }
      value = found;  // an unknown UID translates to kAudioObjectUnknown without an error
      return kAudioHardwareNoError;
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioHardware::setSystemProperty(const AudioObjectPropertyAddress& address, const AudioPropertyValue& value) {
  if (!isSystemProperty(address)) return kAudioHardwareUnknownPropertyError;
  // The class, device list and translation exist but cannot be set: illegal operation, not unknown
  // property.
  if (address.selector != kAudioHardwarePropertyDefaultInputDevice &&
      address.selector != kAudioHardwarePropertyDefaultOutputDevice) {
    return kAudioHardwareIllegalOperationError;
  }
  // The value must be a uint32 id; setDefaultDevice then checks that it names a usable device.
  const auto* id = std::get_if<std::uint32_t>(&value);
  if (!id) return kAudioHardwareBadPropertySizeError;
  return setDefaultDevice(address.selector == kAudioHardwarePropertyDefaultInputDevice ? kAudioObjectPropertyScopeInput
                                                                                        : kAudioObjectPropertyScopeOutput,
                          *id);
}

std::vector<AudioObjectID> AudioHardware::deviceList() const {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<AudioDevice>>> devices;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : objects_) {
      // Gathered under the lock, then sorted and filtered by isHidden outside it, since isHidden
      // calls the object.
      if (auto dev = std::dynamic_pointer_cast<AudioDevice>(entry.object)) devices.emplace_back(entry.order, dev);
    }
  }
  // The map is ordered by id, not publication. Say allocateObjectID reserves N, a fresh publish
  // then gets N+1 with order 0, and N is published later with order 1: the list reads N+1, N.
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AudioObjectID> ids;
  for (const auto& [order, dev] : devices) {
    if (!isHidden(*dev)) ids.push_back(dev->objectID());
  }
  return ids;
}

AudioObjectID AudioHardware::defaultDevice(AudioObjectPropertyScope scope) const {
  // The explicit default wins only while it is listed (published, not hidden) and has channels in
  // this scope; otherwise the first such listed device, or kAudioObjectUnknown when none. With a
  // list of A (output only), B (in and out), C (input) and explicit input C, the loop skips A,
  // records B as first and returns C; with C withdrawn it returns B.
  AudioObjectID explicitDefault;
  {
    std::lock_guard lock(mutex_);
    explicitDefault = scope == kAudioObjectPropertyScopeInput ? explicitDefaultInput_ : explicitDefaultOutput_;
  }
  const auto listed = deviceList();
  AudioObjectID first = kAudioObjectUnknown;
  for (AudioObjectID id : listed) {
    auto dev = device(id);
    // device() can also be null here if the id was withdrawn after deviceList() returned.
    if (!dev || dev->channelCount(scope) == 0) continue;
    if (id == explicitDefault) return id;
    if (first == kAudioObjectUnknown) first = id;
  }
  return first;
}

OSStatus AudioHardware::setDefaultDevice(AudioObjectPropertyScope scope, AudioObjectID id) {
  if (scope != kAudioObjectPropertyScopeInput && scope != kAudioObjectPropertyScopeOutput) {
    return kAudioHardwareIllegalOperationError;
  }
  // kAudioObjectUnknown skips validation and returns the scope to the automatic choice.
  if (id != kAudioObjectUnknown) {
    auto dev = device(id);
    if (!dev) return kAudioHardwareBadDeviceError;
    if (dev->channelCount(scope) == 0 || isHidden(*dev)) return kAudioHardwareIllegalOperationError;
  }
  {
    std::lock_guard lock(mutex_);
    (scope == kAudioObjectPropertyScopeInput ? explicitDefaultInput_ : explicitDefaultOutput_) = id;
  }
  // The device list is unchanged; listeners hear only if the effective default moved, so naming
  // the device already chosen automatically stores it but notifies no one.
  systemChanged(false);
  return kAudioHardwareNoError;
}

AudioObjectID AudioHardware::allocateObjectID() {
  std::lock_guard lock(mutex_);
  // Reserved and fresh ids share one counter, so they never collide and are never reused.
  const AudioObjectID id = nextID_++;
  reserved_.insert(id);
  return id;
}

OSStatus AudioHardware::publish(const std::shared_ptr<AudioObject>& object, AudioObjectID id) {
  // An object already attached has an id other than kAudioObjectUnknown, so it cannot be published
  // twice.
  if (!object || object->objectID() != kAudioObjectUnknown) return kAudioHardwareBadObjectError;
  {
    std::lock_guard lock(mutex_);
    if (id == kAudioObjectUnknown) {
      id = nextID_++;
    } else if (reserved_.erase(id) == 0) {
      return kAudioHardwareBadObjectError;
    }
    object->attach(id, weak_from_this());
    objects_.emplace(id, Entry{object, nextOrder_++});
  }
  // Hidden devices and non-device objects leave the device list unnotified, but the defaults are
  // still recomputed.
  const bool listed = object->classID() == kAudioDeviceClassID && !isHidden(*object);
  systemChanged(listed);
  return kAudioHardwareNoError;
}

void AudioHardware::withdraw(AudioObjectID id) {
  std::shared_ptr<AudioObject> removed;
  std::vector<std::shared_ptr<const AudioObjectPropertyListener>> dropped;
  bool listed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(id);
    // An unknown or already withdrawn id returns without notifying.
    if (it == objects_.end()) return;
    removed = std::move(it->second.object);
    objects_.erase(it);
    // Only listeners registered on this object are dropped; those on the system object stay.
    for (auto l = listeners_.begin(); l != listeners_.end();) {
      if (l->second.object == id) {
        // Clearing the flag stops deliveries already queued for this listener.
        l->second.alive->store(false);
        dropped.push_back(std::move(l->second.block));  // released outside the lock
        l = listeners_.erase(l);
      } else {
        ++l;
      }
    }
  }
  // Read before detach, while the object still answers its properties.
  listed = removed->classID() == kAudioDeviceClassID && !isHidden(*removed);
  removed->detach();
  removed->didWithdraw();
  // Last, so defaultDevice no longer sees the removed device when recomputing.
  systemChanged(listed);
}

void AudioHardware::systemChanged(bool deviceListChanged) {
  // Computed before taking the lock, because defaultDevice locks mutex_ itself (not recursive) and
  // calls objects.
  const AudioObjectID input = defaultDevice(kAudioObjectPropertyScopeInput);
  const AudioObjectID output = defaultDevice(kAudioObjectPropertyScopeOutput);
  std::vector<AudioObjectPropertyAddress> changed;
  if (deviceListChanged) changed.push_back(kDeviceListAddress);
  {
    std::lock_guard lock(mutex_);
    // Compared with the last notified values. Withdrawing the explicit default input C so that B
    // takes over changes input, so the default input address is sent.
    if (input != notifiedDefaultInput_) changed.push_back(kDefaultInputAddress);
    if (output != notifiedDefaultOutput_) changed.push_back(kDefaultOutputAddress);
    notifiedDefaultInput_ = input;
    notifiedDefaultOutput_ = output;
  }
  if (!changed.empty()) propertiesChanged(kAudioObjectSystemObject, changed);
}

OSStatus AudioHardware::addPropertyListener(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                            rt::DispatchQueue queue, AudioObjectPropertyListener listener,
                                            AudioObjectPropertyListenerID& listenerID) {
  // An empty function is rejected.
  if (!listener) return kAudioHardwareIllegalOperationError;
  std::lock_guard lock(mutex_);
  // The system object always accepts listeners; any other id must currently be published.
  if (id != kAudioObjectSystemObject && !objects_.count(id)) return kAudioHardwareBadObjectError;
  listenerID = nextListenerID_++;
  listeners_.emplace(listenerID,
                     Listener{id, address, std::move(queue),
                              std::make_shared<const AudioObjectPropertyListener>(std::move(listener)),
                              std::make_shared<std::atomic<bool>>(true)});
  return kAudioHardwareNoError;
}

OSStatus AudioHardware::removePropertyListener(AudioObjectPropertyListenerID listenerID) {
  // Declared before the lock_guard, so it is destroyed after the lock is released and the
  // listener's captures are freed unlocked.
  std::shared_ptr<const AudioObjectPropertyListener> block;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(listenerID);
  if (it == listeners_.end()) return kAudioHardwareBadObjectError;
  it->second.alive->store(false);
  block = std::move(it->second.block);
  listeners_.erase(it);
  return kAudioHardwareNoError;
}

void AudioHardware::propertiesChanged(AudioObjectID id, const std::vector<AudioObjectPropertyAddress>& addresses) {
  // Copies of a listener's queue, block and flag, so posting happens without the lock.
  struct Delivery {
    rt::DispatchQueue queue;
    std::shared_ptr<const AudioObjectPropertyListener> block;
    std::shared_ptr<std::atomic<bool>> alive;
    std::vector<AudioObjectPropertyAddress> matched;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [listenerID, l] : listeners_) {
      if (l.object != id) continue;
      std::vector<AudioObjectPropertyAddress> matched;
      // Each listener receives, in one call, only the addresses matching its own possibly wildcard
      // address, in the given order; listeners matching none get nothing.
      for (const auto& a : addresses) {
        if (addressMatches(l.address, a)) matched.push_back(a);
      }
      if (!matched.empty()) deliveries.push_back(Delivery{l.queue, l.block, l.alive, std::move(matched)});
    }
  }
  for (auto& d : deliveries) {
    // One block per listener on its own queue; it keeps the function alive after removal, and the
    // alive check at run time skips it if removed meanwhile.
    d.queue.async([block = std::move(d.block), alive = std::move(d.alive), id, matched = std::move(d.matched)] {
      if (alive->load()) (*block)(id, matched);
    });
  }
}

}  // namespace orvella
