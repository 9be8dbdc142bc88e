#pragma once
// A client's buffer queue of one stream, as the system hands it out: for a sink stream the queue
// the client enqueues its frames into (the provider consumes them; count() is what the provider
// has not taken yet), for a source stream the queue the frames of a started stream arrive in.
//
// Threads: any. `mutex_` guards the tokens, the scheduled output and the arrived frames; the altered
// callback and the transport are called without it.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/mediaio/MediaIOTransport.h"

namespace orvella {

class MediaIOBufferQueue {
 public:
  using AlteredCallback = std::function<void()>;

  MediaIOBufferQueue(MediaIOStreamDirection direction, std::size_t capacity, std::weak_ptr<MediaIOTransport> transport,
                     std::uint32_t remoteStreamID, AlteredCallback altered);
  MediaIOBufferQueue(const MediaIOBufferQueue&) = delete;
  MediaIOBufferQueue& operator=(const MediaIOBufferQueue&) = delete;

  MediaIOStreamDirection direction() const { return direction_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t count() const;

  // Sink streams: hands the sample to the provider. Fails when the queue is full, when this is
  // not a sink queue, or when the provider cannot be reached.
  std::int32_t enqueue(const VideoSampleBuffer& sample);
  // Source streams: the oldest arrived frame.
  std::optional<VideoSampleBuffer> dequeue();

  // Sink streams: what the provider last reported handling (its sequence number and host time).
  std::optional<MediaIOScheduledOutput> lastScheduledOutput() const;

  // Called by the system with the transport's events.
  void sinkDequeued(std::uint64_t token);
  void scheduledOutputChanged(const MediaIOScheduledOutput& output);
  // A frame arrived; when the queue is full the oldest frame makes room.
  void frameArrived(const VideoSampleBuffer& sample);

 private:
  const MediaIOStreamDirection direction_;
  const std::size_t capacity_;
  const std::weak_ptr<MediaIOTransport> transport_;
  const std::uint32_t remoteStreamID_;
  const AlteredCallback altered_;

  mutable std::mutex mutex_;
  std::set<std::uint64_t> outstanding_;
  std::optional<MediaIOScheduledOutput> scheduledOutput_;
  std::deque<VideoSampleBuffer> arrived_;
};

}  // namespace orvella
