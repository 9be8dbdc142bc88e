/*
 * Implements a stream's queue for one of two directions. For a sink, enqueue records a token in
 * outstanding_ before handing the sample to the transport; the token leaves when the transport
 * reports sinkDequeued or the hand-off fails, so count() and the capacity check see the frames the
 * provider has not taken yet. For a source, frameArrived appends to arrived_, dropping the oldest
 * frame when full, and dequeue takes from the front. One mutex guards these pieces of state, while
 * the transport and the altered callback run outside it.
 */
#include "platform/mediaio/MediaIOBufferQueue.h"

#include <atomic>

namespace orvella {
namespace {
// One counter for the whole process, starting at 1, so tokens handed out by different queues are
// distinct.
std::uint64_t nextToken() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}
}  // namespace

MediaIOBufferQueue::MediaIOBufferQueue(MediaIOStreamDirection direction, std::size_t capacity,
                                       std::weak_ptr<MediaIOTransport> transport, std::uint32_t remoteStreamID,
                                       AlteredCallback altered)
    : direction_(direction),
      capacity_(capacity),
      transport_(std::move(transport)),
      remoteStreamID_(remoteStreamID),
      altered_(std::move(altered)) {}

std::size_t MediaIOBufferQueue::count() const {
  std::lock_guard lock(mutex_);
  return direction_ == MediaIOStreamDirection::sink ? outstanding_.size() : arrived_.size();
}

std::int32_t MediaIOBufferQueue::enqueue(const VideoSampleBuffer& sample) {
  if (direction_ != MediaIOStreamDirection::sink) return kMediaIOIllegalOperationError;
  // A transport already destroyed counts as not running, the same as one that is closed.
  auto transport = transport_.lock();
  if (!transport || !transport->isOpen()) return kMediaIONotRunningError;
  const std::uint64_t token = nextToken();
  {
    std::lock_guard lock(mutex_);
    // The check and the insert share one lock, so two threads cannot both pass at capacity - 1;
    // with capacity 2 and two tokens outstanding, a third enqueue fails here without touching the
    // transport.
    if (outstanding_.size() >= capacity_) return kMediaIOQueueFullError;
    outstanding_.insert(token);
  }
  // The token is recorded before this call, so a sinkDequeued for it that arrives before the call
  // returns finds it and removes it instead of leaving it behind.
  MediaIOStatus status = transport->enqueue(remoteStreamID_, sample, token);
  if (!status.ok()) {
    std::lock_guard lock(mutex_);
    // A failed hand-off gives the place back, so the queue does not fill with tokens the provider
    // never received.
    outstanding_.erase(token);
    return clientStatusCode(status);
  }
  return kMediaIONoError;
}

std::optional<VideoSampleBuffer> MediaIOBufferQueue::dequeue() {
  std::lock_guard lock(mutex_);
  if (arrived_.empty()) return std::nullopt;
  VideoSampleBuffer sample = std::move(arrived_.front());
  arrived_.pop_front();
  return sample;
}

void MediaIOBufferQueue::sinkDequeued(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  // An unknown or already removed token leaves the set unchanged.
  outstanding_.erase(token);
}

std::optional<MediaIOScheduledOutput> MediaIOBufferQueue::lastScheduledOutput() const {
  std::lock_guard lock(mutex_);
  return scheduledOutput_;
}

void MediaIOBufferQueue::scheduledOutputChanged(const MediaIOScheduledOutput& output) {
  std::lock_guard lock(mutex_);
  scheduledOutput_ = output;
}

void MediaIOBufferQueue::frameArrived(const VideoSampleBuffer& sample) {
  // A sink queue ignores arriving frames.
  if (direction_ != MediaIOStreamDirection::source) return;
  // The evicted frame is moved out and dropped after the lock is released.
  std::optional<VideoSampleBuffer> evicted;
  {
    std::lock_guard lock(mutex_);
    if (arrived_.size() >= capacity_) {
      evicted = std::move(arrived_.front());
      arrived_.pop_front();
    }
    arrived_.push_back(sample);
  }
  evicted.reset();  // a frame's last reference may release it back to its sender
  // The callback runs with the mutex released, so it may call dequeue or count on this queue
  // without blocking on the non-recursive lock.
  if (altered_) altered_();
}

}  // namespace orvella
