#pragma once
// One client's connection to a provider: the requests a transport forwards from the client, and
// the events it carries back. Closing the session stops every stream the client started.
//
// Threads: requests may come from any thread; `mutex_` guards the events target and the closed
// flag and is never held while calling the provider, a stream or a source.
#include <memory>
#include <mutex>
#include <set>

#include "platform/mediaio/MediaIOClient.h"
#include "platform/mediaio/MediaIOProviderDescription.h"
#include "platform/mediaio/MediaIOSessionEvents.h"

namespace orvella {

class MediaIOProvider;

struct MediaIOPropertiesReply {
  MediaIOStatus status;
  MediaIOPropertyValues values;
};

class MediaIOSession : public std::enable_shared_from_this<MediaIOSession> {
 public:
  MediaIOSession(std::weak_ptr<MediaIOProvider> provider, MediaIOClientRef client,
                 std::shared_ptr<MediaIOSessionEvents> events);
  ~MediaIOSession();
  MediaIOSession(const MediaIOSession&) = delete;
  MediaIOSession& operator=(const MediaIOSession&) = delete;

  const MediaIOClientRef& client() const { return client_; }

  MediaIOProviderDescription description() const;
  MediaIOPropertiesReply properties(std::uint32_t objectID, const MediaIOPropertySet& properties);
  MediaIOStatus setProperties(std::uint32_t objectID, const MediaIOPropertyValues& values);
  MediaIOStatus startStream(std::uint32_t streamObjectID);
  MediaIOStatus stopStream(std::uint32_t streamObjectID);
  // A buffer for a sink stream the client runs; refused when the stream's queue is full.
  MediaIOStatus enqueue(std::uint32_t streamObjectID, VideoSampleBuffer sample, std::uint64_t token);
  // Stops the client's streams and tells the provider source; later requests fail. Idempotent.
  void close();
  bool isClosed() const;

  // Called by the streams and the provider.
  void deliverFrame(std::uint32_t streamObjectID, const VideoSampleBuffer& sample, std::uint32_t discontinuity,
                    std::uint64_t hostTimeInNanoseconds);
  void deliverSinkDequeued(std::uint32_t streamObjectID, std::uint64_t token);
  void deliverScheduledOutput(std::uint32_t streamObjectID, const MediaIOScheduledOutput& output);
  void deliverPropertiesChanged(std::uint32_t objectID, const MediaIOPropertyValues& values);

 private:
  std::shared_ptr<MediaIOSessionEvents> eventsTarget() const;

  const std::weak_ptr<MediaIOProvider> provider_;
  const MediaIOClientRef client_;

  mutable std::mutex mutex_;
  std::shared_ptr<MediaIOSessionEvents> events_;
  bool closed_ = false;
  std::set<std::uint32_t> touchedStreams_;
};

MediaIOStatus mediaIOError(std::int32_t code, std::string description);

}  // namespace orvella
