/*
 * Carries one client's requests to a provider it holds only weakly, and carries events back
 * through a shared target. Each request first locks the provider and checks the closed flag.
 * Property reads split the asked set: the layer answers some values from the device or stream
 * object itself, and the rest go to the source, filtered to what it lists as available. Starting a
 * stream records its ID so close() can detach the session from every stream it touched before
 * telling the provider and source. Deliveries copy the events target under the lock and call it
 * outside, so after close() they reach no one.
 */
#include "platform/mediaio/MediaIOSession.h"

#include "platform/mediaio/MediaIOProvider.h"

namespace orvella {

// Every error from this layer carries kMediaIOErrorDomain; only the code and the text vary.
MediaIOStatus mediaIOError(std::int32_t code, std::string description) {
  return MediaIOStatus(kMediaIOErrorDomain, code, std::move(description));
}

namespace {

// Properties the layer answers itself.
bool isLayerDeviceProperty(MediaIOProperty p) {
  // properties() reads these from the device object, and setProperties() refuses them on any
  // object ID.
  return p == MediaIOProperty::deviceUID || p == MediaIOProperty::deviceName ||
         p == MediaIOProperty::deviceIsRunningSomewhere;
}
// properties() reads these from the stream object, and setProperties() refuses them together with
// the device ones.
bool isLayerStreamProperty(MediaIOProperty p) {
  return p == MediaIOProperty::streamName || p == MediaIOProperty::streamDirection;
}

// The requested properties the source offers.
MediaIOPropertySet offered(const MediaIOPropertySet& requested, const MediaIOPropertySet& available) {
  MediaIOPropertySet out;
  // For example, requested {a, b} with available {b, c} gives {b}; an empty result tells callers
  // to skip the source entirely.
  for (auto p : requested) {
    if (available.count(p)) out.insert(p);
  }
  return out;
}

// Keeps only what was asked for and offered, so a source cannot answer more than it was asked.
void mergeAnswered(MediaIOPropertyValues& into, const MediaIOPropertyValues& answered, const MediaIOPropertySet& asked) {
  // A value for a property outside `asked` is dropped, and a value inside it overwrites whatever
  // `into` already held for that property.
  for (const auto& [p, v] : answered) {
    if (asked.count(p)) into[p] = v;
  }
}

}  // namespace

MediaIOSession::MediaIOSession(std::weak_ptr<MediaIOProvider> provider, MediaIOClientRef client,
                               std::shared_ptr<MediaIOSessionEvents> events)
    : provider_(std::move(provider)), client_(std::move(client)), events_(std::move(events)) {}

// Destruction runs the same teardown as an explicit close(); if close() already ran, this returns
// at once.
MediaIOSession::~MediaIOSession() { close(); }

bool MediaIOSession::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

MediaIOProviderDescription MediaIOSession::description() const {
  auto provider = provider_.lock();
  // A gone provider or a closed session yields an empty description rather than an error.
  if (!provider || isClosed()) return {};
  return provider->describe();
}

MediaIOPropertiesReply MediaIOSession::properties(std::uint32_t objectID, const MediaIOPropertySet& requested) {
  auto provider = provider_.lock();
  // Holding `provider` for the whole call keeps it alive while its sources are asked.
  if (!provider || isClosed()) return {mediaIOError(kMediaIONotRunningError, "the session is closed"), {}};
  MediaIOPropertiesReply reply;
  if (objectID == kMediaIOProviderObjectID) {
    auto asked = offered(requested, provider->source().availableProperties());
    if (!asked.empty()) mergeAnswered(reply.values, provider->source().providerProperties(asked), asked);
  } else if (auto device = provider->findDevice(objectID)) {
    MediaIOPropertySet forSource;
    for (auto p : requested) {
      if (p == MediaIOProperty::deviceUID) reply.values[p] = device->uid();
      else if (p == MediaIOProperty::deviceName) reply.values[p] = device->localizedName();
      else if (p == MediaIOProperty::deviceIsRunningSomewhere) reply.values[p] = device->isRunningSomewhere();
      else forSource.insert(p);
    }
    // Only leftovers the device source lists reach it; asking {deviceName, X} with X unavailable
    // answers deviceName alone and never calls the source.
    auto asked = offered(forSource, device->source().availableProperties());
    if (!asked.empty()) mergeAnswered(reply.values, device->source().deviceProperties(asked), asked);
  } else if (auto stream = provider->findStream(objectID)) {
    MediaIOPropertySet forSource;
    for (auto p : requested) {
      if (p == MediaIOProperty::streamName) reply.values[p] = stream->localizedName();
      else if (p == MediaIOProperty::streamDirection) reply.values[p] = static_cast<std::int64_t>(stream->direction());
      else forSource.insert(p);
    }
    auto asked = offered(forSource, stream->source().availableProperties());
    if (!asked.empty()) mergeAnswered(reply.values, stream->source().streamProperties(asked), asked);
  } else {
    return {mediaIOError(kMediaIOBadObjectError, "no such object"), {}};
  }
  // Status stays ok when any value came back; asking {A, B} with only A answered returns A with
  // ok, asking {B} alone gives the error, and an empty request is ok with no values.
  if (reply.values.empty() && !requested.empty()) {
    reply.status = mediaIOError(kMediaIOUnknownPropertyError, "no requested property is available");
  }
  return reply;
}

MediaIOStatus MediaIOSession::setProperties(std::uint32_t objectID, const MediaIOPropertyValues& values) {
  auto provider = provider_.lock();
  if (!provider || isClosed()) return mediaIOError(kMediaIONotRunningError, "the session is closed");
  for (const auto& [p, v] : values) {
    // One layer-owned property anywhere in the batch refuses the whole batch before any source
    // sees it.
    if (isLayerDeviceProperty(p) || isLayerStreamProperty(p)) {
      return mediaIOError(kMediaIOIllegalOperationError, "the property cannot be set");
    }
  }
  // The provider ID is matched before devices and streams are searched.
  if (objectID == kMediaIOProviderObjectID) return provider->source().setProviderProperties(values);
  if (auto device = provider->findDevice(objectID)) return device->source().setDeviceProperties(values);
  if (auto stream = provider->findStream(objectID)) return stream->source().setStreamProperties(values);
  return mediaIOError(kMediaIOBadObjectError, "no such object");
}

MediaIOStatus MediaIOSession::startStream(std::uint32_t streamObjectID) {
  auto provider = provider_.lock();
  // Unlike properties(), a missing stream is reported before the closed check.
  auto stream = provider ? provider->findStream(streamObjectID) : nullptr;
  if (!stream) return mediaIOError(kMediaIOBadObjectError, "no such stream");
  {
    std::lock_guard lock(mutex_);
    if (closed_) return mediaIOError(kMediaIONotRunningError, "the session is closed");
    // Recorded under the lock before the start, so a concurrent close() either sees this ID and
    // detaches it, or has already set closed_ and this call returns.
    touchedStreams_.insert(streamObjectID);
  }
  // The stream gets a shared pointer to this session, so the session must already be owned by a
  // shared_ptr.
  MediaIOStatus status = stream->start(shared_from_this());
  // A close that raced the start has already detached everything it knew: undo this start.
  if (status.ok() && isClosed()) {
    stream->detach(*this);
    return mediaIOError(kMediaIONotRunningError, "the session is closed");
  }
  return status;
}

MediaIOStatus MediaIOSession::stopStream(std::uint32_t streamObjectID) {
  auto provider = provider_.lock();
  auto stream = provider ? provider->findStream(streamObjectID) : nullptr;
  if (!stream) return mediaIOError(kMediaIOBadObjectError, "no such stream");
  if (isClosed()) return mediaIOError(kMediaIONotRunningError, "the session is closed");
  // The ID stays in touchedStreams_ after a stop, so close() still detaches this stream.
  return stream->stop(*this);
}

MediaIOStatus MediaIOSession::enqueue(std::uint32_t streamObjectID, VideoSampleBuffer sample, std::uint64_t token) {
  auto provider = provider_.lock();
  auto stream = provider ? provider->findStream(streamObjectID) : nullptr;
  if (!stream) return mediaIOError(kMediaIOBadObjectError, "no such stream");
  if (isClosed()) return mediaIOError(kMediaIONotRunningError, "the session is closed");
  return stream->enqueue(*this, std::move(sample), token);
}

void MediaIOSession::close() {
  // The touched IDs and the events target are moved out under the lock, so the provider, streams
  // and source are called without it and a second close() finds closed_ set.
  std::set<std::uint32_t> streams;
  std::shared_ptr<MediaIOSessionEvents> events;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    streams.swap(touchedStreams_);
    // Clearing events_ makes every later deliver call find no target.
    events.swap(events_);
  }
  auto provider = provider_.lock();
  // With the provider gone, nothing is detached or told; the session only stays closed.
  if (!provider) return;
  for (auto id : streams) {
    if (auto stream = provider->findStream(id)) stream->detach(*this);
  }
  // Streams are detached before the provider and its source hear of the close.
  provider->sessionClosed(*this);
  provider->source().disconnect(client_);
  // `events` goes here, outside the lock.
}

std::shared_ptr<MediaIOSessionEvents> MediaIOSession::eventsTarget() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void MediaIOSession::deliverFrame(std::uint32_t streamObjectID, const VideoSampleBuffer& sample,
                                  std::uint32_t discontinuity, std::uint64_t hostTimeInNanoseconds) {
  // The copied pointer keeps the target alive for this call even if close() clears events_
  // meanwhile.
  if (auto e = eventsTarget()) e->frame(streamObjectID, sample, discontinuity, hostTimeInNanoseconds);
}

void MediaIOSession::deliverSinkDequeued(std::uint32_t streamObjectID, std::uint64_t token) {
  if (auto e = eventsTarget()) e->sinkDequeued(streamObjectID, token);
}

void MediaIOSession::deliverScheduledOutput(std::uint32_t streamObjectID, const MediaIOScheduledOutput& output) {
  if (auto e = eventsTarget()) e->scheduledOutputChanged(streamObjectID, output);
}

void MediaIOSession::deliverPropertiesChanged(std::uint32_t objectID, const MediaIOPropertyValues& values) {
  if (auto e = eventsTarget()) e->propertiesChanged(objectID, values);
}

}  // namespace orvella
