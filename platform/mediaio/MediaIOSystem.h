#pragma once
// The client side of media I/O: every device the reachable providers publish, with their
// properties, stream start and stop, and the streams' buffer queues. What a capture client and
// the main program's sink connection use.
//
// Object ids are this process's own: a provider reached again (its process restarted) gets new
// ids, so ids held from before read as gone. Providers are looked for afresh whenever the device
// list is read.
//
// Threads: any. `mutex_` guards the providers, the object table and the queues and is never held
// while a transport is called; `refreshMutex_` serialises looking for providers (taken first).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOBufferQueue.h"
#include "platform/mediaio/MediaIOTransport.h"

namespace orvella {

using MediaIOObjectID = std::uint32_t;
inline constexpr MediaIOObjectID kMediaIOSystemObject = 1;

class MediaIOSystem : public std::enable_shared_from_this<MediaIOSystem> {
 public:
  static std::shared_ptr<MediaIOSystem> create(std::shared_ptr<MediaIOConnector> connector);
  // The process's system: the providers published in the user's runtime folder.
  static std::shared_ptr<MediaIOSystem> shared();
  ~MediaIOSystem();
  MediaIOSystem(const MediaIOSystem&) = delete;
  MediaIOSystem& operator=(const MediaIOSystem&) = delete;

  // Every published device, in provider order, then in each provider's order.
  std::vector<MediaIOObjectID> devices();
  std::vector<MediaIOObjectID> streams(MediaIOObjectID device);
  std::vector<MediaIOStreamFormat> formats(MediaIOObjectID stream);

  // Reads one property of a device, a stream or (as object 0 is none) nothing else.
  std::int32_t getProperty(MediaIOObjectID object, MediaIOProperty property, MediaIOPropertyValue& value);
  std::optional<std::string> stringProperty(MediaIOObjectID object, MediaIOProperty property);
  std::optional<std::int64_t> integerProperty(MediaIOObjectID object, MediaIOProperty property);
  std::int32_t setProperty(MediaIOObjectID object, MediaIOProperty property, const MediaIOPropertyValue& value);

  std::int32_t startStream(MediaIOObjectID device, MediaIOObjectID stream);
  std::int32_t stopStream(MediaIOObjectID device, MediaIOObjectID stream);
  // The client's queue of the stream (a new one replaces the previous); `altered` runs when a
  // frame arrives in a source stream's queue, on the transport's thread.
  std::int32_t copyBufferQueue(MediaIOObjectID stream, MediaIOBufferQueue::AlteredCallback altered,
                               std::shared_ptr<MediaIOBufferQueue>& queue);

  // Drops every link (tests; the process's end).
  void disconnectAll();

 private:
  struct Provider;
  struct Object {
    std::shared_ptr<Provider> provider;
    std::uint32_t remoteID = 0;
    bool isStream = false;
    MediaIOObjectID device = 0;  // for streams, the device's id here
  };
  class Events;

  explicit MediaIOSystem(std::shared_ptr<MediaIOConnector> connector);
  void refresh();
  std::optional<Object> lookup(MediaIOObjectID id);
  void forget(const std::shared_ptr<Provider>& provider);
  std::shared_ptr<MediaIOBufferQueue> queueFor(std::uint64_t provider, std::uint32_t remoteStream);

  const std::shared_ptr<MediaIOConnector> connector_;
  std::mutex refreshMutex_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Provider>> providers_;
  std::map<MediaIOObjectID, Object> objects_;
  // Keyed by the provider link's serial number and the provider's stream id.
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::shared_ptr<MediaIOBufferQueue>> queues_;
  MediaIOObjectID nextID_ = kMediaIOSystemObject + 1;
  std::uint64_t nextSerial_ = 1;
};

}  // namespace orvella
