#pragma once
// A stream a provider publishes: a source stream sends frames to the clients that started it; a
// sink stream keeps one buffer queue per client that started it, from which the provider consumes.
//
// Threads: every member may be called from any thread. `mutex_` guards the client attachments and
// their queues and is never held while calling a source, a session or a completion;
// `controlMutex_` serialises authorisation, start and stop calls into the stream source (taken
// before `mutex_`, never the other way). A consume completion runs, with no layer lock held, on
// the thread that makes a buffer available: the consuming caller's when one is queued, else the
// enqueuing client's (or the stopping one's, with an error).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOClient.h"
#include "platform/mediaio/MediaIOProperty.h"
#include "platform/mediaio/MediaIOStreamSource.h"
#include "platform/mediaio/MediaIOStreamTypes.h"

namespace orvella {

class MediaIOProvider;
class MediaIOSession;

class MediaIOStream {
 public:
  using ConsumeCompletion =
      std::function<void(std::optional<VideoSampleBuffer> sample, std::uint64_t sequenceNumber,
                         std::uint32_t discontinuity, bool hasMoreSampleBuffers, const MediaIOStatus& error)>;

  // The source must outlive the stream (its owner owns the stream).
  MediaIOStream(std::string localizedName, std::string streamID, MediaIOStreamDirection direction,
                MediaIOClockType clockType, MediaIOStreamSource& source);
  ~MediaIOStream();
  MediaIOStream(const MediaIOStream&) = delete;
  MediaIOStream& operator=(const MediaIOStream&) = delete;

  std::uint32_t objectID() const { return objectID_; }
  const std::string& localizedName() const { return localizedName_; }
  const std::string& streamID() const { return streamID_; }
  MediaIOStreamDirection direction() const { return direction_; }
  MediaIOClockType clockType() const { return clockType_; }
  MediaIOStreamSource& source() const { return source_; }

  // Provider side.
  // Source streams: hands the sample to every client that runs the stream.
  void send(const VideoSampleBuffer& sample, std::uint32_t discontinuity, std::uint64_t hostTimeInNanoseconds);
  // Sink streams: hands the client's next buffer to the completion: at once when one is queued,
  // else as soon as the client enqueues one. A client that does not run the stream, or stops it
  // while the request waits, gets the completion with an error and no buffer.
  void consumeSampleBuffer(const MediaIOClientRef& client, ConsumeCompletion completion);
  void notifyScheduledOutputChanged(const MediaIOScheduledOutput& output);
  void notifyPropertiesChanged(const MediaIOPropertyValues& values);

  // Layer side (sessions).
  MediaIOStatus start(const std::shared_ptr<MediaIOSession>& session);
  MediaIOStatus stop(const MediaIOSession& session);
  MediaIOStatus enqueue(const MediaIOSession& session, VideoSampleBuffer sample, std::uint64_t token);
  // Stops what the session started and forgets it (its client disconnected).
  void detach(const MediaIOSession& session);
  bool isRunningSomewhere() const;
  std::size_t runningClientCount() const;
  void setProvider(const std::weak_ptr<MediaIOProvider>& provider);

  // Buffers one client may have waiting in a sink stream's queue when the source advertises none.
  static constexpr std::size_t kDefaultSinkQueueCapacity = 8;
  static constexpr std::size_t kMaxSinkQueueCapacity = 64;

 private:
  struct Pending {
    VideoSampleBuffer sample;
    std::uint64_t token = 0;
    std::uint64_t sequenceNumber = 0;
  };
  struct Attachment {
    const MediaIOSession* key = nullptr;
    std::weak_ptr<MediaIOSession> session;
    MediaIOClientRef client;
    bool started = false;
    std::deque<Pending> queue;
    std::deque<ConsumeCompletion> waiting;  // consume requests that came while the queue was empty
    std::uint64_t nextSequenceNumber = 0;
  };

  Attachment* findLocked(const MediaIOSession& session);
  // Empties a client's sink queue, telling its session about each dropped buffer, and answers its
  // waiting consume requests with an error.
  void drainQueue(std::deque<Pending> dropped, std::deque<ConsumeCompletion> waiting,
                  const std::weak_ptr<MediaIOSession>& session);
  MediaIOStatus stopLocked(const MediaIOSession& session, std::unique_lock<std::mutex>& control);
  std::size_t sinkQueueCapacity();

  const std::uint32_t objectID_;
  const std::string localizedName_;
  const std::string streamID_;
  const MediaIOStreamDirection direction_;
  const MediaIOClockType clockType_;
  MediaIOStreamSource& source_;

  std::mutex controlMutex_;
  mutable std::mutex mutex_;
  std::vector<Attachment> attachments_;
  std::weak_ptr<MediaIOProvider> provider_;
};

// Process-unique ids of devices and streams (the provider is object 1).
std::uint32_t nextMediaIOObjectID();

}  // namespace orvella
