/*
 * Tracks which sessions have attached to one stream and moves data through them. A source stream
 * fans frames out to the sessions that started it. A sink stream keeps each client's enqueued
 * buffers until the provider consumes them, or parks consume requests until a buffer arrives.
 * start, stop and detach take controlMutex_ before mutex_. Every call out to a session, the source
 * or a completion happens after mutex_ is released, working from values copied while it was held.
 */
#include "platform/mediaio/MediaIOStream.h"

#include <algorithm>
#include <atomic>

#include "platform/mediaio/MediaIOProvider.h"
#include "platform/mediaio/MediaIOSession.h"

namespace orvella {

// Ids begin one past kMediaIOProviderObjectID, so the first call returns the provider's id plus
// one; fetch_add keeps ids distinct when streams and devices are created on several threads at
// once.
std::uint32_t nextMediaIOObjectID() {
  static std::atomic<std::uint32_t> next{kMediaIOProviderObjectID + 1};
  return next.fetch_add(1);
}

MediaIOStream::MediaIOStream(std::string localizedName, std::string streamID, MediaIOStreamDirection direction,
                             MediaIOClockType clockType, MediaIOStreamSource& source)
    : objectID_(nextMediaIOObjectID()),
      localizedName_(std::move(localizedName)),
      streamID_(std::move(streamID)),
      direction_(direction),
      clockType_(clockType),
      source_(source) {}

MediaIOStream::~MediaIOStream() = default;

void MediaIOStream::setProvider(const std::weak_ptr<MediaIOProvider>& provider) {
  std::lock_guard lock(mutex_);
  provider_ = provider;
}

// The caller must hold mutex_. The pointer points into attachments_, so a later push_back or erase
// invalidates it; use it only while the lock is still held.
MediaIOStream::Attachment* MediaIOStream::findLocked(const MediaIOSession& session) {
  for (auto& a : attachments_) {
    if (a.key == &session) return &a;
  }
  return nullptr;
}

void MediaIOStream::send(const VideoSampleBuffer& sample, std::uint32_t discontinuity,
                         std::uint64_t hostTimeInNanoseconds) {
  // Sink streams ignore send; frames go only to clients of source streams.
  if (direction_ != MediaIOStreamDirection::source) return;
  // Strong references are collected under the lock and used after it is released, so a session's
  // delivery code can call back into this stream.
  std::vector<std::shared_ptr<MediaIOSession>> receivers;
  {
    std::lock_guard lock(mutex_);
    for (auto& a : attachments_) {
      if (!a.started) continue;
      // Attachments whose session has expired are skipped here but stay in the list until detach.
      if (auto s = a.session.lock()) receivers.push_back(std::move(s));
    }
  }
  for (auto& s : receivers) s->deliverFrame(objectID_, sample, discontinuity, hostTimeInNanoseconds);
}

void MediaIOStream::consumeSampleBuffer(const MediaIOClientRef& client, ConsumeCompletion completion) {
  std::optional<Pending> taken;
  bool more = false;
  std::weak_ptr<MediaIOSession> session;
  {
    std::lock_guard lock(mutex_);
    Attachment* running = nullptr;
    // Requests are matched by client, not session; on a source stream nothing matches and the
    // caller gets the not-running error below.
    if (direction_ == MediaIOStreamDirection::sink) {
      for (auto& a : attachments_) {
        if (a.client == client && a.started) running = &a;
      }
    }
    // A request is parked only when the queue is empty, and enqueue queues only when nothing is
    // parked, so an attachment never has both a queued buffer and a waiting request.
    if (running && running->queue.empty()) {
      // Answered by the client's next enqueue (or its stop).
      running->waiting.push_back(std::move(completion));
      return;
    }
    if (running) {
      session = running->session;
      taken = std::move(running->queue.front());
      running->queue.pop_front();
      // Reports whether another buffer is already queued behind the one handed out.
      more = !running->queue.empty();
    }
  }
  if (!taken) {
    completion(std::nullopt, 0, kMediaIODiscontinuityNone, false,
               mediaIOError(kMediaIONotRunningError, "the client does not run the stream"));
    return;
  }
  // The session hears the buffer's token before the completion runs.
  if (auto s = session.lock()) s->deliverSinkDequeued(objectID_, taken->token);
  completion(std::move(taken->sample), taken->sequenceNumber, kMediaIODiscontinuityNone, more, MediaIOStatus::success());
}

void MediaIOStream::notifyScheduledOutputChanged(const MediaIOScheduledOutput& output) {
  std::vector<std::shared_ptr<MediaIOSession>> receivers;
  {
    std::lock_guard lock(mutex_);
    for (auto& a : attachments_) {
      if (!a.started) continue;
      if (auto s = a.session.lock()) receivers.push_back(std::move(s));
    }
  }
  for (auto& s : receivers) s->deliverScheduledOutput(objectID_, output);
}

void MediaIOStream::notifyPropertiesChanged(const MediaIOPropertyValues& values) {
  std::shared_ptr<MediaIOProvider> provider;
  {
    std::lock_guard lock(mutex_);
    provider = provider_.lock();
  }
  if (provider) provider->broadcastPropertiesChanged(objectID_, values);
}

// Examples: a missing or non-integer property, or a value of 0, gives 8; a value of 100 is clamped
// to 64; 20 gives 20. The source is queried on each call, so a changed property applies to the
// next enqueue.
std::size_t MediaIOStream::sinkQueueCapacity() {
  auto values = source_.streamProperties({MediaIOProperty::streamSinkBufferQueueSize});
  auto it = values.find(MediaIOProperty::streamSinkBufferQueueSize);
  if (it == values.end()) return kDefaultSinkQueueCapacity;
  auto n = integerValue(it->second);
  if (!n || *n < 1) return kDefaultSinkQueueCapacity;
  return static_cast<std::size_t>(std::min<std::int64_t>(*n, kMaxSinkQueueCapacity));
}

MediaIOStatus MediaIOStream::start(const std::shared_ptr<MediaIOSession>& session) {
  std::unique_lock control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    // Starting twice is a no-op that returns success without asking the source again.
    if (Attachment* a = findLocked(*session); a && a->started) return MediaIOStatus::success();
  }
  const MediaIOClientRef& client = session->client();
  // Authorisation and startStream run with controlMutex_ held, so a concurrent stop or detach
  // cannot interleave with them.
  if (!source_.authorizedToStartStream(client)) {
    return mediaIOError(kMediaIOIllegalOperationError, "the client is not authorised to start the stream");
  }
  // The client runs the stream from here on, so that what the source does while starting (a
  // first consume request) already finds it running; a refused start takes it back.
  {
    std::lock_guard lock(mutex_);
    Attachment* a = findLocked(*session);
    if (!a) {
      // The attachment is created on the session's first start and keeps both a raw key for lookup
      // and a weak reference for delivery.
      attachments_.push_back(Attachment{session.get(), session, client});
      a = &attachments_.back();
    }
    a->started = true;
  }
  MediaIOStatus status = source_.startStream(client);
  // A refused start is undone completely: the flag is cleared and anything enqueued or parked
  // during startStream is drained.
  if (!status.ok()) {
    std::deque<Pending> dropped;
    std::deque<ConsumeCompletion> waiting;
    {
      std::lock_guard lock(mutex_);
      if (Attachment* a = findLocked(*session)) {
        a->started = false;
        dropped.swap(a->queue);
        waiting.swap(a->waiting);
      }
    }
    drainQueue(std::move(dropped), std::move(waiting), session);
  }
  return status;
}

// The lock parameter only shows that the caller already holds controlMutex_.
MediaIOStatus MediaIOStream::stopLocked(const MediaIOSession& session, std::unique_lock<std::mutex>&) {
  std::weak_ptr<MediaIOSession> weak;
  {
    std::lock_guard lock(mutex_);
    Attachment* a = findLocked(session);
    if (!a || !a->started) return mediaIOError(kMediaIONotRunningError, "the client does not run the stream");
    weak = a->session;
  }
  // The source is called without mutex_, so clients can keep enqueuing; buffers that arrive
  // meanwhile are drained below.
  MediaIOStatus status = source_.stopStream(session.client());
  std::deque<Pending> dropped;
  std::deque<ConsumeCompletion> waiting;
  {
    std::lock_guard lock(mutex_);
    if (Attachment* a = findLocked(session)) {
      // A stop the source refuses still ends the client's run: the client asked to stop.
      a->started = false;
      dropped.swap(a->queue);
      waiting.swap(a->waiting);
    }
  }
  drainQueue(std::move(dropped), std::move(waiting), weak);
  // The source's answer is returned even though the client's run has already ended.
  return status;
}

MediaIOStatus MediaIOStream::stop(const MediaIOSession& session) {
  std::unique_lock control(controlMutex_);
  return stopLocked(session, control);
}

void MediaIOStream::detach(const MediaIOSession& session) {
  std::unique_lock control(controlMutex_);
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    if (Attachment* a = findLocked(session)) started = a->started;
  }
  // A running session is stopped through the source first, so the source sees every run end before
  // the attachment disappears.
  if (started) stopLocked(session, control);
  std::deque<Pending> dropped;
  std::deque<ConsumeCompletion> waiting;
  std::weak_ptr<MediaIOSession> weak;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(attachments_.begin(), attachments_.end(), [&](const Attachment& a) { return a.key == &session; });
    // Detaching a session that never started the stream, or was already detached, does nothing.
    if (it == attachments_.end()) return;
    dropped.swap(it->queue);
    waiting.swap(it->waiting);
    weak = it->session;
    attachments_.erase(it);
  }
  drainQueue(std::move(dropped), std::move(waiting), weak);
}

void MediaIOStream::drainQueue(std::deque<Pending> dropped, std::deque<ConsumeCompletion> waiting,
                               const std::weak_ptr<MediaIOSession>& session) {
  // If the session is gone, dropped tokens go unreported, but waiting completions are still
  // answered.
  if (auto s = session.lock()) {
    for (auto& p : dropped) s->deliverSinkDequeued(objectID_, p.token);
  }
  for (auto& completion : waiting) {
    completion(std::nullopt, 0, kMediaIODiscontinuityNone, false,
               mediaIOError(kMediaIONotRunningError, "the client stopped the stream"));
  }
}

MediaIOStatus MediaIOStream::enqueue(const MediaIOSession& session, VideoSampleBuffer sample, std::uint64_t token) {
  if (direction_ != MediaIOStreamDirection::sink) {
    return mediaIOError(kMediaIOIllegalOperationError, "not a sink stream");
  }
  // Read before taking the lock: the source answers through its own lock.
  const std::size_t capacity = sinkQueueCapacity();
  ConsumeCompletion waiting;
  std::uint64_t sequenceNumber;
  std::weak_ptr<MediaIOSession> weak;
  {
    std::lock_guard lock(mutex_);
    Attachment* a = findLocked(session);
    if (!a || !a->started) return mediaIOError(kMediaIONotRunningError, "the client does not run the stream");
    // Numbers count accepted buffers per client. Example: with capacity 8 and 8 queued, a ninth
    // gets kMediaIOQueueFullError and the decrement leaves the next number unchanged.
    sequenceNumber = a->nextSequenceNumber++;
    // The capacity check applies only to buffers that go into the queue; a buffer handed straight
    // to a waiting request never counts against it.
    if (a->waiting.empty()) {
      if (a->queue.size() >= capacity) {
        --a->nextSequenceNumber;
        return mediaIOError(kMediaIOQueueFullError, "the sink queue is full");
      }
      a->queue.push_back(Pending{std::move(sample), token, sequenceNumber});
      return MediaIOStatus::success();
    }
    waiting = std::move(a->waiting.front());
    a->waiting.pop_front();
    weak = a->session;
  }
  // A consumer waits for it: handed over at once, as taken from the queue.
  if (auto s = weak.lock()) s->deliverSinkDequeued(objectID_, token);
  // hasMoreSampleBuffers is false because the queue was empty while a request waited.
  waiting(std::move(sample), sequenceNumber, kMediaIODiscontinuityNone, false, MediaIOStatus::success());
  return MediaIOStatus::success();
}

bool MediaIOStream::isRunningSomewhere() const { return runningClientCount() > 0; }

// Counts attachments that have started, including those whose session has expired but that have
// not yet been detached.
std::size_t MediaIOStream::runningClientCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(attachments_.begin(), attachments_.end(), [](const Attachment& a) { return a.started; }));
}

}  // namespace orvella
