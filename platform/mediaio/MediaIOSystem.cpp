/*
 * Keeps this process's numbering of the devices and streams that providers publish through a
 * connector. refresh() drops providers whose transport has closed, connects to endpoints not yet
 * connected, and gives every remote device and stream a local id in `objects_`. lookup() resolves
 * an id only while its provider's transport is open. Property, start and stop calls are forwarded
 * over that transport using the remote id. copyBufferQueue() records each queue under the
 * provider's serial and the remote stream id. That key lets the Events object bound to each
 * transport route incoming frames and sink notices to the right queue.
 */
#include "platform/mediaio/MediaIOSystem.h"

#include <algorithm>

#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/MediaIOStream.h"

namespace orvella {

// `serial` tells apart successive links to the same endpoint. `devices` and `streams` hold local
// ids. `streamDescriptions` points into the transport's description, read at refresh.
struct MediaIOSystem::Provider {
  std::uint64_t serial = 0;
  std::string endpoint;
  std::shared_ptr<MediaIOTransport> transport;
  std::vector<MediaIOObjectID> devices;
  std::map<MediaIOObjectID, std::vector<MediaIOObjectID>> streams;
  std::map<MediaIOObjectID, const MediaIOStreamDescription*> streamDescriptions;
};

// Routes one transport's events to the system's queues; holds the system weakly.
class MediaIOSystem::Events final : public MediaIOTransportEvents {
 public:
  explicit Events(std::weak_ptr<MediaIOSystem> system) : system_(std::move(system)) {}
  void bind(std::uint64_t provider) { provider_ = provider; }

  // The last two arguments are not used for routing.
  void frame(std::uint32_t stream, const VideoSampleBuffer& sample, std::uint32_t, std::uint64_t) override {
    if (auto q = queue(stream)) q->frameArrived(sample);
  }
  void sinkDequeued(std::uint32_t stream, std::uint64_t token) override {
    if (auto q = queue(stream)) q->sinkDequeued(token);
  }
  void scheduledOutputChanged(std::uint32_t stream, const MediaIOScheduledOutput& output) override {
    if (auto q = queue(stream)) q->scheduledOutputChanged(output);
  }
  // Property changes and closing are not handled here. A closed transport is noticed by lookup()'s
  // isOpen() check and by the next refresh().
  void propertiesChanged(std::uint32_t, const MediaIOPropertyValues&) override {}
  void closed() override {}

 private:
  // This returns null when the system is gone or no queue is recorded for the stream; the event is
  // then dropped.
  std::shared_ptr<MediaIOBufferQueue> queue(std::uint32_t stream) {
    auto system = system_.lock();
    if (!system) return nullptr;
    return system->queueFor(provider_, stream);
  }
  std::weak_ptr<MediaIOSystem> system_;
  // Set before the transport exists, so before any event; read-only afterwards.
  std::uint64_t provider_ = 0;
};

MediaIOSystem::MediaIOSystem(std::shared_ptr<MediaIOConnector> connector) : connector_(std::move(connector)) {}

MediaIOSystem::~MediaIOSystem() {
  // Each provider's transport is closed. Events objects hold the system only weakly, so late
  // events find nothing to route.
  for (auto& p : providers_) p->transport->close();
}

std::shared_ptr<MediaIOSystem> MediaIOSystem::create(std::shared_ptr<MediaIOConnector> connector) {
  return std::shared_ptr<MediaIOSystem>(new MediaIOSystem(std::move(connector)));
}

std::shared_ptr<MediaIOSystem> MediaIOSystem::shared() {
  // The heap-held pointer is never deleted, so the shared system is never destroyed during static
  // teardown.
  static auto* system = new std::shared_ptr<MediaIOSystem>(create(std::make_shared<MediaIOSocketConnector>()));
  return *system;
}

// The caller holds `mutex_`. The provider's ids are erased but never reused, because `nextID_`
// only grows, so ids held from before read as gone.
void MediaIOSystem::forget(const std::shared_ptr<Provider>& provider) {
  std::erase_if(objects_, [&](const auto& entry) { return entry.second.provider == provider; });
  std::erase_if(queues_, [&](const auto& entry) { return entry.first.first == provider->serial; });
  std::erase(providers_, provider);
}

void MediaIOSystem::refresh() {
  std::lock_guard refreshing(refreshMutex_);
  std::vector<std::shared_ptr<Provider>> closed;
  std::vector<std::string> connected;
  {
    std::lock_guard lock(mutex_);
    for (auto& p : providers_) {
      if (!p->transport->isOpen()) closed.push_back(p);
      else connected.push_back(p->endpoint);
    }
    // Closed providers are forgotten under the lock, but their transports are closed only after it
    // is released.
    for (auto& p : closed) forget(p);
  }
  for (auto& p : closed) p->transport->close();

  // A provider forgotten in this pass is absent from `connected`, so if its endpoint is still
  // listed it is reached again with a new serial and new ids.
  for (const auto& endpoint : connector_->endpoints()) {
    if (std::find(connected.begin(), connected.end(), endpoint) != connected.end()) continue;
    auto provider = std::make_shared<Provider>();
    provider->endpoint = endpoint;
    {
      std::lock_guard lock(mutex_);
      // The serial is fixed before connect(), so Events is bound before the transport can report
      // any event.
      provider->serial = nextSerial_++;
    }
    auto events = std::make_shared<Events>(weak_from_this());
    events->bind(provider->serial);
    provider->transport = connector_->connect(endpoint, events);
    // A failed connect consumes a serial and records nothing; the endpoint is tried again on the
    // next refresh.
    if (!provider->transport) continue;
    std::lock_guard lock(mutex_);
    for (const auto& d : provider->transport->description().devices) {
      // Ids run on in refresh order. For example, a provider with two devices of one stream each
      // gets 2 and 3 for the first device and its stream, then 4 and 5 for the second.
      const MediaIOObjectID deviceID = nextID_++;
      objects_[deviceID] = Object{provider, d.objectID, false, 0};
      provider->devices.push_back(deviceID);
      auto& streams = provider->streams[deviceID];
      for (const auto& s : d.streams) {
        const MediaIOObjectID streamID = nextID_++;
        objects_[streamID] = Object{provider, s.objectID, true, deviceID};
        provider->streamDescriptions[streamID] = &s;
        streams.push_back(streamID);
      }
    }
    providers_.push_back(std::move(provider));
  }
}

std::optional<MediaIOSystem::Object> MediaIOSystem::lookup(MediaIOObjectID id) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(id);
  if (it == objects_.end() || !it->second.provider->transport->isOpen()) return std::nullopt;
  // A copy is returned so the caller can use it without holding the lock.
  return it->second;
}

std::vector<MediaIOObjectID> MediaIOSystem::devices() {
  // Reading the device list is what looks for providers again.
  refresh();
  std::lock_guard lock(mutex_);
  std::vector<MediaIOObjectID> out;
  for (const auto& p : providers_) out.insert(out.end(), p->devices.begin(), p->devices.end());
  return out;
}

std::vector<MediaIOObjectID> MediaIOSystem::streams(MediaIOObjectID device) {
  auto object = lookup(device);
  if (!object || object->isStream) return {};
  std::lock_guard lock(mutex_);
  return object->provider->streams[device];
}

std::vector<MediaIOStreamFormat> MediaIOSystem::formats(MediaIOObjectID stream) {
  auto object = lookup(stream);
  if (!object || !object->isStream) return {};
  std::lock_guard lock(mutex_);
  return object->provider->streamDescriptions[stream]->formats;
}

std::int32_t MediaIOSystem::getProperty(MediaIOObjectID id, MediaIOProperty property, MediaIOPropertyValue& value) {
  auto object = lookup(id);
  if (!object) return kMediaIOBadObjectError;
  MediaIOPropertiesReply reply = object->provider->transport->properties(object->remoteID, {property});
  // A failed transport reply is turned into a client status code. A reply without the property
  // gives kMediaIOUnknownPropertyError.
  if (!reply.status.ok()) return clientStatusCode(reply.status);
  auto it = reply.values.find(property);
  if (it == reply.values.end()) return kMediaIOUnknownPropertyError;
  value = it->second;
  return kMediaIONoError;
}

std::optional<std::string> MediaIOSystem::stringProperty(MediaIOObjectID object, MediaIOProperty property) {
  MediaIOPropertyValue value;
  if (getProperty(object, property, value) != kMediaIONoError) return std::nullopt;
  // A value of another type gives nullopt, just as a failed read does.
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  return std::nullopt;
}

std::optional<std::int64_t> MediaIOSystem::integerProperty(MediaIOObjectID object, MediaIOProperty property) {
  MediaIOPropertyValue value;
  if (getProperty(object, property, value) != kMediaIONoError) return std::nullopt;
  return integerValue(value);
}

std::int32_t MediaIOSystem::setProperty(MediaIOObjectID id, MediaIOProperty property, const MediaIOPropertyValue& value) {
  auto object = lookup(id);
  if (!object) return kMediaIOBadObjectError;
  return clientStatusCode(object->provider->transport->setProperties(object->remoteID, {{property, value}}));
}

std::int32_t MediaIOSystem::startStream(MediaIOObjectID device, MediaIOObjectID stream) {
  auto object = lookup(stream);
  // The stream must belong to the given device. Passing the feeder's id with the camera's stream
  // gives kMediaIOBadObjectError.
  if (!object || !object->isStream || object->device != device) return kMediaIOBadObjectError;
  return clientStatusCode(object->provider->transport->startStream(object->remoteID));
}

std::int32_t MediaIOSystem::stopStream(MediaIOObjectID device, MediaIOObjectID stream) {
  auto object = lookup(stream);
  if (!object || !object->isStream || object->device != device) return kMediaIOBadObjectError;
  return clientStatusCode(object->provider->transport->stopStream(object->remoteID));
}

std::int32_t MediaIOSystem::copyBufferQueue(MediaIOObjectID stream, MediaIOBufferQueue::AlteredCallback altered,
                                            std::shared_ptr<MediaIOBufferQueue>& queue) {
  auto object = lookup(stream);
  if (!object || !object->isStream) return kMediaIOBadObjectError;
  MediaIOStreamDirection direction;
  {
    std::lock_guard lock(mutex_);
    direction = object->provider->streamDescriptions[stream]->direction;
  }
  // Source queues use the default capacity. A sink asks the provider for its advertised size,
  // accepts it only when it is at least 1, and caps it at kMaxSinkQueueCapacity. A failed read, or
  // a value of 0, keeps the default.
  std::size_t capacity = MediaIOStream::kDefaultSinkQueueCapacity;
  if (direction == MediaIOStreamDirection::sink) {
    auto reply = object->provider->transport->properties(object->remoteID, {MediaIOProperty::streamSinkBufferQueueSize});
    auto it = reply.values.find(MediaIOProperty::streamSinkBufferQueueSize);
    if (reply.status.ok() && it != reply.values.end()) {
      if (auto n = integerValue(it->second); n && *n >= 1) {
        capacity = static_cast<std::size_t>(std::min<std::int64_t>(*n, MediaIOStream::kMaxSinkQueueCapacity));
      }
    }
  }
  queue = std::make_shared<MediaIOBufferQueue>(direction, capacity, object->provider->transport, object->remoteID,
                                               std::move(altered));
  std::lock_guard lock(mutex_);
  // A later call for the same stream replaces the recorded queue, so events then reach only the
  // newest one.
  queues_[{object->provider->serial, object->remoteID}] = queue;
  return kMediaIONoError;
}

std::shared_ptr<MediaIOBufferQueue> MediaIOSystem::queueFor(std::uint64_t provider, std::uint32_t remoteStream) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find({provider, remoteStream});
  return it == queues_.end() ? nullptr : it->second;
}

void MediaIOSystem::disconnectAll() {
  std::vector<std::shared_ptr<Provider>> all;
  {
    std::lock_guard refreshing(refreshMutex_);
    // Both locks are held so no refresh can reconnect while every provider is being forgotten. The
    // transports are closed after both are released.
    std::lock_guard lock(mutex_);
    all = providers_;
    for (auto& p : all) forget(p);
  }
  for (auto& p : all) p->transport->close();
}

}  // namespace orvella
