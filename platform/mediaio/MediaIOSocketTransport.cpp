/*
 * Runs the client end of one provider connection. `connect` checks the peer's user, starts the
 * reader thread and exchanges hello before it hands out the transport. A request takes an id,
 * registers an empty pending entry, sends, and sleeps on `answered` until the reader fills the
 * entry, the connection closes or the timeout passes. Each enqueued frame stays in `inFlight`
 * under its token until the provider's released message comes. Each received frame is wrapped in a
 * lease that sends a release when it is dropped. `markClosed` is the only way to close.
 */
#include "platform/mediaio/MediaIOSocketTransport.h"

#include <chrono>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/mediaio/MediaIOFrameLease.h"
#include "platform/mediaio/MediaIOProtocol.h"

namespace orvella {

// Owned jointly by the transport and its reader thread, so the reader can run on after the
// transport object is gone. Frame leases hold it only weakly.
struct MediaIOSocketTransport::Shared {
  Shared(int fd, std::shared_ptr<MediaIOTransportEvents> e) : socket(fd), events(std::move(e)) {}

  MediaIOSocket socket;
  const std::shared_ptr<MediaIOTransportEvents> events;
  std::thread::id readerThread;

  std::mutex mutex;
  std::condition_variable answered;
  bool open = true;
  // Starts at 1, because the messages that expect no reply (enqueue, release) carry 0 in their
  // header.
  std::uint32_t nextRequest = 1;
  // One entry per waiting request, none until its reply arrives. The reader fills only ids still
  // present.
  std::map<std::uint32_t, std::optional<std::vector<std::uint8_t>>> pending;
  std::map<std::uint64_t, PixelBufferRef> inFlight;  // enqueued frames the provider still holds

  // Taken around choosing a frame's slot and sending it, so slots change in the order the
  // provider reads them.
  std::mutex frameSendMutex;
  MediaIOFrameSlotSender outSlots;
  MediaIOFrameSlotReceiver inSlots;  // reader thread only

  // Only the first call does anything. The notify wakes every waiting request, whose predicate
  // then sees `open` false. The shutdown makes the reader's receive fail, which ends its loop.
  void markClosed() {
    {
      std::lock_guard lock(mutex);
      if (!open) return;
      open = false;
    }
    answered.notify_all();
    socket.shutdown();
  }

  // Has request id 0 and waits for no answer.
  void sendRelease(std::uint64_t token) {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::release, 0);
    w.u64(token);
    socket.send(w.bytes());
  }
};

MediaIOSocketTransport::MediaIOSocketTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::shared_ptr<MediaIOSocketTransport> MediaIOSocketTransport::connect(const std::string& socketPath,
                                                                       std::shared_ptr<MediaIOTransportEvents> events,
                                                                       std::string* error) {
  auto fd = MediaIOSocket::connectTo(socketPath, error);
  // Without a send timeout, a full socket buffer would block a sender forever.
  if (!fd) return nullptr;
  // A provider that stops reading must not hang the client's threads.
  timeval timeout{1, 0};
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  auto shared = std::make_shared<Shared>(*fd, std::move(events));
  // Checked before the reader thread starts, so a foreign peer never gets a message read.
  if (!shared->socket.peerIsSameUser()) {
    if (error) *error = "the provider runs as another user";
    return nullptr;
  }
  // The constructor is private, so `make_shared` cannot reach it.
  auto transport = std::shared_ptr<MediaIOSocketTransport>(new MediaIOSocketTransport(shared));
  transport->reader_ = std::thread(readLoop, shared);

  auto answer = transport->call(MediaIOMessageType::hello, [](MediaIOWireWriter& w) { w.u32(kMediaIOProtocolVersion); });
  // On each failure return the transport is dropped, and its destructor closes the socket and
  // joins the reader.
  if (!answer) {
    if (error) *error = "no answer from the provider";
    return nullptr;
  }
  MediaIOWireReader r(answer->data(), answer->size());
  MediaIOStatus status = readStatus(r);
  MediaIOProviderDescription description = readDescription(r);
  // The answer must be a status followed by a description and nothing else. Trailing bytes count
  // as malformed even when the status is ok.
  if (!r.atEnd() || !status.ok()) {
    if (error) *error = status.ok() ? "malformed answer" : status.description();
    return nullptr;
  }
  transport->description_ = std::move(description);
  return transport;
}

MediaIOSocketTransport::~MediaIOSocketTransport() {
  close();
  if (reader_.joinable()) {
    // The last reference can go inside an events callback on the reader thread itself. Joining
    // that thread from itself would throw, so it is detached instead, and it keeps `Shared` alive
    // through its own pointer.
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    else reader_.join();
  }
}

bool MediaIOSocketTransport::isOpen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

void MediaIOSocketTransport::close() { shared_->markClosed(); }

std::uint32_t MediaIOSocketTransport::nextRequestID() {
  std::lock_guard lock(shared_->mutex);
  return shared_->nextRequest++;
}

std::optional<std::vector<std::uint8_t>> MediaIOSocketTransport::request(const MediaIOWireWriter& message,
                                                                         std::uint32_t id) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->open) return std::nullopt;
    // Registered before sending, so a reply that arrives at once still finds its entry.
    shared_->pending[id] = std::nullopt;
  }
  // A failed send ends the whole connection, not just this request.
  if (shared_->socket.send(message.bytes()) != MediaIOSocket::Result::ok) {
    shared_->markClosed();
    std::lock_guard lock(shared_->mutex);
    shared_->pending.erase(id);
    return std::nullopt;
  }
  std::unique_lock lock(shared_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRequestTimeoutSeconds);
  // `done` is true once the reply has arrived or the connection has closed. In the closed case
  // `answer` is still none, so the caller gets none.
  const bool done = shared_->answered.wait_until(lock, deadline, [&] { return !shared_->open || shared_->pending[id]; });
  auto answer = std::move(shared_->pending[id]);
  shared_->pending.erase(id);
  if (!done) {
    // A provider that does not answer is as good as gone.
    lock.unlock();
    shared_->markClosed();
    return std::nullopt;
  }
  return answer;
}

std::optional<std::vector<std::uint8_t>> MediaIOSocketTransport::call(MediaIOMessageType type,
                                                                      const std::function<void(MediaIOWireWriter&)>& body) {
  MediaIOWireWriter w;
  const std::uint32_t id = nextRequestID();
  writeHeader(w, type, id);
  body(w);
  return request(w, id);
}

MediaIOPropertiesReply MediaIOSocketTransport::properties(std::uint32_t objectID, const MediaIOPropertySet& properties) {
  auto answer = call(MediaIOMessageType::getProperties, [&](MediaIOWireWriter& w) {
    w.u32(objectID);
    writePropertySet(w, properties);
  });
  if (!answer) return {mediaIOError(kMediaIONotRunningError, "the provider is gone"), {}};
  MediaIOWireReader r(answer->data(), answer->size());
  MediaIOPropertiesReply reply;
  reply.status = readStatus(r);
  reply.values = readPropertyValues(r);
  if (!r.atEnd()) return {mediaIOError(kMediaIOUnspecifiedError, "malformed answer"), {}};
  return reply;
}

namespace {
MediaIOStatus statusOf(const std::optional<std::vector<std::uint8_t>>& answer) {
  if (!answer) return mediaIOError(kMediaIONotRunningError, "the provider is gone");
  MediaIOWireReader r(answer->data(), answer->size());
  MediaIOStatus status = readStatus(r);
  if (!r.atEnd()) return mediaIOError(kMediaIOUnspecifiedError, "malformed answer");
  return status;
}
}  // namespace

MediaIOStatus MediaIOSocketTransport::setProperties(std::uint32_t objectID, const MediaIOPropertyValues& values) {
  return statusOf(call(MediaIOMessageType::setProperties, [&](MediaIOWireWriter& w) {
    w.u32(objectID);
    writePropertyValues(w, values);
  }));
}

MediaIOStatus MediaIOSocketTransport::startStream(std::uint32_t streamObjectID) {
  return statusOf(call(MediaIOMessageType::startStream, [&](MediaIOWireWriter& w) { w.u32(streamObjectID); }));
}

MediaIOStatus MediaIOSocketTransport::stopStream(std::uint32_t streamObjectID) {
  return statusOf(call(MediaIOMessageType::stopStream, [&](MediaIOWireWriter& w) { w.u32(streamObjectID); }));
}

MediaIOStatus MediaIOSocketTransport::enqueue(std::uint32_t streamObjectID, const VideoSampleBuffer& sample,
                                              std::uint64_t token) {
  const PixelBufferRef& image = sample.imageBuffer;
  std::lock_guard ordered(shared_->frameSendMutex);
  MediaIOWireWriter w;
  writeHeader(w, MediaIOMessageType::enqueue, 0);
  MediaIOFrameSlotSender::Assignment slot;
  std::optional<MediaIOFrameRef> ref;
  if (image) {
    // `sendDescriptor` is true only when this memory is new to its slot. Sending the same buffer
    // twice attaches its descriptor only the first time.
    slot = shared_->outSlots.assign(image->memoryID());
    ref = MediaIOFrameRef{slot.slot, image->memoryID(), slot.sendDescriptor, image->layout()};
  }
  // A sample without an image is still sent, with no frame reference.
  writeFrameMessage(w, streamObjectID, token, ref ? &*ref : nullptr, sample);
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->open) return mediaIOError(kMediaIONotRunningError, "the provider is gone");
    // This reference keeps the buffer alive until the provider's released message for this token.
    if (image) shared_->inFlight[token] = image;
  }
  // The descriptor goes with the message only when the slot needs it; otherwise -1 is passed.
  if (shared_->socket.send(w.bytes(), image && slot.sendDescriptor ? image->fd() : -1) == MediaIOSocket::Result::ok) {
    return MediaIOStatus::success();
  }
  // The provider never got this descriptor, so the slot is cleared and the next send of this
  // memory attaches it again.
  if (image && slot.sendDescriptor) shared_->outSlots.forget(slot.slot);
  // Moves the buffer out of the map so that it is destroyed at return, after the mutex is
  // unlocked.
  PixelBufferRef held;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->inFlight.find(token); it != shared_->inFlight.end()) {
      held = std::move(it->second);
      shared_->inFlight.erase(it);
    }
  }
  shared_->markClosed();
  return mediaIOError(kMediaIONotRunningError, "the provider is gone");
}

void MediaIOSocketTransport::readLoop(std::shared_ptr<Shared> shared) {
  std::vector<std::uint8_t> message;
  // Leases capture only this weak pointer, so frames held by the application do not keep the
  // connection state alive.
  std::weak_ptr<Shared> weak = shared;
  for (;;) {
    int fd = -1;
    // Ends on any receive failure, including the shutdown done by `markClosed`.
    if (shared->socket.receive(message, fd) != MediaIOSocket::Result::ok) break;
    MediaIOWireReader r(message.data(), message.size());
    auto header = readHeader(r);
    bool good = header.has_value();
    // Only frame messages may carry a descriptor. A descriptor on any other message is closed so
    // it does not leak, and the connection ends.
    if (good && fd >= 0 && header->type != MediaIOMessageType::frame) good = false;
    if (!good) {
      if (fd >= 0) ::close(fd);
      break;
    }
    switch (header->type) {
      case MediaIOMessageType::reply: {
        std::vector<std::uint8_t> payload(message.begin() + 8, message.end());
        {
          std::lock_guard lock(shared->mutex);
          auto it = shared->pending.find(header->request);
          // A reply whose request has already timed out finds no entry and is dropped.
          if (it != shared->pending.end()) it->second = std::move(payload);
        }
        shared->answered.notify_all();
        break;
      }
      case MediaIOMessageType::frame: {
        MediaIOFrameMessage m = readFrameMessage(r);
        const std::uint32_t discontinuity = r.u32();
        const std::uint64_t hostTime = r.u64();
        const std::uint64_t token = m.token;
        VideoSampleBuffer sample = m.timing;
        // Trailing bytes, or a descriptor with no image reference, make the message malformed and
        // end the connection.
        if (!r.atEnd() || (!m.image && fd >= 0)) {
          if (fd >= 0) ::close(fd);
          good = false;
          break;
        }
        if (m.image) {
          PixelBufferRef mapping = shared->inSlots.receive(*m.image, fd);
          if (!mapping) {
            // The provider gets its buffer back at once when the mapping is refused, and no frame
            // is delivered.
            shared->sendRelease(token);
            break;
          }
          sample.imageBuffer = makeFrameLease(std::move(mapping), [weak, token] {
            // Once `Shared` is gone the lock fails, and dropping the lease sends nothing.
            if (auto s = weak.lock()) s->sendRelease(token);
          });
        }
        shared->events->frame(m.stream, sample, discontinuity, hostTime);
        break;
      }
      case MediaIOMessageType::sinkDequeued: {
        const std::uint32_t stream = r.u32();
        const std::uint64_t token = r.u64();
        // Assigning `good` here lets the check after the switch end the loop on a malformed
        // message.
        if (!(good = r.atEnd())) break;
        shared->events->sinkDequeued(stream, token);
        break;
      }
      case MediaIOMessageType::released: {
        const std::uint64_t token = r.u64();
        if (!(good = r.atEnd())) break;
        // The buffer is destroyed when this case's block ends, after the mutex is released.
        PixelBufferRef buffer;
        {
          std::lock_guard lock(shared->mutex);
          if (auto it = shared->inFlight.find(token); it != shared->inFlight.end()) {
            buffer = std::move(it->second);
            shared->inFlight.erase(it);
          }
        }
        break;
      }
      case MediaIOMessageType::scheduledOutput: {
        const std::uint32_t stream = r.u32();
        MediaIOScheduledOutput output{r.u64(), r.u64()};
        if (!(good = r.atEnd())) break;
        shared->events->scheduledOutputChanged(stream, output);
        break;
      }
      case MediaIOMessageType::propertiesChanged: {
        const std::uint32_t object = r.u32();
        MediaIOPropertyValues values = readPropertyValues(r);
        if (!(good = r.atEnd())) break;
        shared->events->propertiesChanged(object, values);
        break;
      }
      default:
        good = false;
    }
    if (!good) break;
  }
  // `wasOpen` is false when `close()`, a failed send or a timed-out request closed first. In that
  // case `closed()` is not reported; it is reported only when the reader ended a connection that
  // was still open.
  bool wasOpen;
  {
    std::lock_guard lock(shared->mutex);
    wasOpen = shared->open;
  }
  shared->markClosed();
  // The frames still in flight are swapped out under the lock and released when the function
  // returns.
  std::map<std::uint64_t, PixelBufferRef> inFlight;
  {
    std::lock_guard lock(shared->mutex);
    inFlight.swap(shared->inFlight);
  }
  if (wasOpen) shared->events->closed();
}

}  // namespace orvella
