/*
 * Keeps a device's streams and the provider they report to. addStream refuses a stream already
 * present, by object or by streamID, and hands the new stream the current provider; setProvider
 * records the provider and passes it to every stream added so far, so streams added before and
 * after it end up with the same provider. The mutex covers only the stream list and the provider
 * pointer; streams and the provider are called on copies taken under it.
 */
#include "platform/mediaio/MediaIODevice.h"

#include "platform/mediaio/MediaIOProvider.h"
#include "platform/mediaio/MediaIOSession.h"

namespace orvella {

MediaIODevice::MediaIODevice(std::string localizedName, std::string deviceID,
                             std::optional<std::string> legacyDeviceID, MediaIODeviceSource& source)
    : objectID_(nextMediaIOObjectID()),
      localizedName_(std::move(localizedName)),
      deviceID_(std::move(deviceID)),
      legacyDeviceID_(std::move(legacyDeviceID)),
      source_(source) {}

MediaIOStatus MediaIODevice::addStream(const std::shared_ptr<MediaIOStream>& stream) {
  if (!stream) return mediaIOError(kMediaIOBadObjectError, "no stream");
  std::lock_guard lock(mutex_);
  for (const auto& s : streams_) {
    // A different stream object with an existing stream's streamID is refused as well.
    if (s == stream || s->streamID() == stream->streamID()) {
      return mediaIOError(kMediaIOIllegalOperationError, "the stream was already added");
    }
  }
  streams_.push_back(stream);
  // A stream added after setProvider still gets the provider, because this passes along whatever
  // provider_ holds now.
  stream->setProvider(provider_);
  return MediaIOStatus::success();
}

std::vector<std::shared_ptr<MediaIOStream>> MediaIODevice::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

bool MediaIODevice::isRunningSomewhere() const {
  // streams() returns a copy, so no lock is held while each stream is asked.
  for (const auto& s : streams()) {
    if (s->isRunningSomewhere()) return true;
  }
  return false;
}

void MediaIODevice::notifyPropertiesChanged(const MediaIOPropertyValues& values) {
  std::shared_ptr<MediaIOProvider> provider;
  {
    std::lock_guard lock(mutex_);
    provider = provider_.lock();
  }
  // When the provider has already gone, the change is not reported anywhere.
  if (provider) provider->broadcastPropertiesChanged(objectID_, values);
}

void MediaIODevice::setProvider(const std::weak_ptr<MediaIOProvider>& provider) {
  std::vector<std::shared_ptr<MediaIOStream>> streams;
  {
    std::lock_guard lock(mutex_);
    provider_ = provider;
    streams = streams_;
  }
  // Streams are given the provider outside the lock, working on the copy taken above.
  for (auto& s : streams) s->setProvider(provider);
}

}  // namespace orvella
