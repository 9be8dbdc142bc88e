/*
 * Mirrors the host's objects into the AudioHardware registry. sync() compares the host's current
 * object list with published_: it withdraws ids that have gone and publishes a HostedAudioDevice,
 * or a HostedAudioObject for other classes, for each new id under the host's own id. The
 * constructor registers as listener and syncs once. The destructor unregisters before withdrawing
 * everything, so host notices cannot start a sync during teardown. mutex_ serialises sync and
 * teardown over published_, and property notices pass straight through after conversion.
 */
#include "platform/audioserver/AudioServerPublisher.h"

#include <set>

#include "platform/audioserver/HostedAudioDevice.h"
#include "platform/audioserver/HostedAudioObject.h"

namespace orvella::audioserver {

AudioServerHost::Options AudioServerPublisher::hostOptions(std::filesystem::path plugInFolder,
                                                           const std::shared_ptr<AudioHardware>& hardware,
                                                           std::uint32_t ioBufferFrameSize) {
  // Only a weak reference is held, so the options do not keep the registry alive; once the
  // registry is gone, the allocator returns kAudioObjectUnknown.
  std::weak_ptr<AudioHardware> weak = hardware;
  return AudioServerHost::Options{std::move(plugInFolder), ioBufferFrameSize, [weak] {
                                    auto h = weak.lock();
                                    return h ? h->allocateObjectID() : kAudioObjectUnknown;
                                  }};
}

AudioServerPublisher::AudioServerPublisher(std::shared_ptr<AudioServerHost> host,
                                           std::shared_ptr<AudioHardware> hardware)
    : host_(std::move(host)), hardware_(std::move(hardware)) {
  host_->setListener(this);
  sync();
}

AudioServerPublisher::~AudioServerPublisher() {
  host_->setListener(nullptr);
  std::lock_guard lock(mutex_);
  for (auto& [id, object] : published_) hardware_->withdraw(id);
}

void AudioServerPublisher::publishedObjectsChanged() { sync(); }

void AudioServerPublisher::sync() {
  std::lock_guard lock(mutex_);
  const auto objects = host_->objects();
  std::set<AudioObjectID> current;
  for (const auto& o : objects) current.insert(o.id);
  for (auto it = published_.begin(); it != published_.end();) {
    // An id the host still lists is kept even if its properties changed; only an id's
    // disappearance withdraws it.
    if (!current.count(it->first)) {
      hardware_->withdraw(it->first);
      it = published_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& o : objects) {
    if (published_.count(o.id)) continue;
    HostObjectProperties properties(host_, o.id);
    std::shared_ptr<AudioObject> object;
    if (o.classID == kAudioDeviceClassID) {
      object = std::make_shared<HostedAudioDevice>(properties, host_->ioBufferFrameSize());
    } else {
      object = std::make_shared<HostedAudioObject>(properties, o.classID);
    }
    // A failed publish leaves the id out of published_, so the next sync tries it again.
    if (hardware_->publish(object, o.id) == kAudioHardwareNoError) published_[o.id] = object;
  }
}

void AudioServerPublisher::objectPropertiesChanged(hal::AudioObjectID object,
                                                   const std::vector<hal::AudioObjectPropertyAddress>& addresses) {
  std::vector<AudioObjectPropertyAddress> converted;
  for (const auto& a : addresses) converted.push_back({a.mSelector, a.mScope, a.mElement});
  hardware_->propertiesChanged(object, converted);
}

}  // namespace orvella::audioserver
