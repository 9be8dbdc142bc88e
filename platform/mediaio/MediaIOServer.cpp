/*
 * Serves a provider over a listening Unix socket with one I/O thread. start() takes a lock file so
 * that one process serves a path, binds the socket and launches run(). run() polls an eventfd used
 * to wake it, the listening socket and every connection. Each Connection opens a session on hello
 * and turns the client's requests into session calls, while the session's events write frames and
 * notices back from any thread. A failed send marks a connection broken and wakes the I/O thread.
 * Connections are closed on that thread, or by stop() once it has ended.
 */
#include "platform/mediaio/MediaIOServer.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/mediaio/MediaIOFrameLease.h"
#include "platform/mediaio/MediaIOFrameSlotReceiver.h"
#include "platform/mediaio/MediaIOFrameSlotSender.h"
#include "platform/mediaio/MediaIOProtocol.h"
#include "platform/mediaio/MediaIOSocket.h"

namespace orvella {

// One client. Implements the session's events by writing messages to the client.
// Threads: messages are read and requests answered on the server's I/O thread only (`session_`,
// `received_`); events are sent from any thread under `mutex_` (slots, frames in flight, state).
class MediaIOServer::Connection final : public MediaIOSessionEvents,
                                        public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // peer_ is read once, when the connection is accepted, so eviction can count connections per
  // process.
  Connection(int fd, std::weak_ptr<MediaIOServer> server)
      : socket_(fd), server_(std::move(server)), accepted_(Clock::now()), peer_(socket_.peerProcessID()) {}

  MediaIOSocket& socket() { return socket_; }
  // I/O thread: whether the client said hello (and so has a session).
  bool greeted() const { return session_ != nullptr; }
  Clock::time_point accepted() const { return accepted_; }
  pid_t peer() const { return peer_; }
  bool isBroken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

  // Handles one message from the client; false ends the connection. Owns `fd`.
  bool handle(const std::vector<std::uint8_t>& bytes, int fd, MediaIOProvider& provider);

  // session_ is touched here, so close runs on the I/O thread or after it has stopped. Marking
  // broken_ makes every later event send nothing. The client's unreleased buffers are moved out
  // under the lock.
  void close() {
    std::shared_ptr<MediaIOSession> session = std::move(session_);
    if (session) session->close();
    std::map<std::uint64_t, PixelBufferRef> inFlight;
    {
      std::lock_guard lock(mutex_);
      broken_ = true;
      inFlight.swap(inFlight_);
    }
    socket_.shutdown();
    // Buffers go here, outside the lock; their leases may notify other connections.
  }

  // The message is built outside the lock, but the token, slot and send happen under it, so slot
  // assignments follow the order of sends. A frame is dropped, not queued, when the connection is
  // broken or already has kMaxFramesInFlight unreleased frames.
  void frame(std::uint32_t stream, const VideoSampleBuffer& sample, std::uint32_t discontinuity,
             std::uint64_t hostTime) override {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::frame, 0);
    std::unique_lock lock(mutex_);
    if (broken_ || inFlight_.size() >= kMaxFramesInFlight) return;
    const std::uint64_t token = nextToken_++;
    MediaIOFrameSlotSender::Assignment slot;
    const PixelBufferRef& image = sample.imageBuffer;
    std::optional<MediaIOFrameRef> ref;
    if (image) {
      slot = outSlots_.assign(image->memoryID());
      ref = MediaIOFrameRef{slot.slot, image->memoryID(), slot.sendDescriptor, image->layout()};
    }
    writeFrameMessage(w, stream, token, ref ? &*ref : nullptr, sample);
    w.u32(discontinuity);
    w.u64(hostTime);
    // The descriptor goes only when the slot assignment asks for it. A memory already mapped in
    // that slot on the client is named by slot and memoryID alone.
    const int fd = image && slot.sendDescriptor ? image->fd() : -1;
    switch (socket_.send(w.bytes(), fd, true)) {
      case MediaIOSocket::Result::ok:
        // The buffer is held until a release message with this token removes it.
        if (image) inFlight_[token] = image;
        return;
      case MediaIOSocket::Result::wouldBlock:
        // The client never got the descriptor, so the slot is forgotten and the next frame with
        // this memory sends the descriptor again. The frame is dropped, but the connection stays
        // open, and its token is used up.
        if (image && slot.sendDescriptor) outSlots_.forget(slot.slot);
        return;
      default:
        // Any other result breaks the connection. The lock is dropped before wakeServer() so that
        // server->wake() never runs under this mutex.
        broken_ = true;
        lock.unlock();
        wakeServer();
    }
  }

  void sinkDequeued(std::uint32_t stream, std::uint64_t token) override {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::sinkDequeued, 0);
    w.u32(stream);
    w.u64(token);
    sendNotice(w);
  }

  void scheduledOutputChanged(std::uint32_t stream, const MediaIOScheduledOutput& output) override {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::scheduledOutput, 0);
    w.u32(stream);
    w.u64(output.sequenceNumber);
    w.u64(output.hostTimeInNanoseconds);
    sendNotice(w);
  }

  void propertiesChanged(std::uint32_t object, const MediaIOPropertyValues& values) override {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::propertiesChanged, 0);
    w.u32(object);
    writePropertyValues(w, values);
    sendNotice(w);
  }

  void released(std::uint64_t token) {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::released, 0);
    w.u64(token);
    sendNotice(w);
  }

 private:
  // Notices and replies must arrive: a client whose socket is full has stopped reading and is cut off.
  void sendNotice(const MediaIOWireWriter& w) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) return;
    }
    // Any result but ok breaks the connection, wouldBlock included, unlike frames, which are only
    // dropped.
    if (socket_.send(w.bytes(), -1, true) == MediaIOSocket::Result::ok) return;
    {
      std::lock_guard lock(mutex_);
      broken_ = true;
    }
    wakeServer();
  }

  void reply(std::uint32_t request, const MediaIOStatus& status, const MediaIOWireWriter* payload = nullptr) {
    MediaIOWireWriter w;
    // Every reply carries the request number and a status. A payload, when given, follows the
    // status bytes.
    writeHeader(w, MediaIOMessageType::reply, request);
    writeStatus(w, status);
    if (payload) w.append(*payload);
    sendNotice(w);
  }

  void wakeServer() {
    if (auto server = server_.lock()) server->wake();
  }

  bool handleEnqueue(MediaIOWireReader& r, int fd);

  MediaIOSocket socket_;
  const std::weak_ptr<MediaIOServer> server_;
  const Clock::time_point accepted_;
  const pid_t peer_;
  std::shared_ptr<MediaIOSession> session_;  // I/O thread
  MediaIOFrameSlotReceiver received_;        // I/O thread

  mutable std::mutex mutex_;
  bool broken_ = false;
  MediaIOFrameSlotSender outSlots_;
  std::map<std::uint64_t, PixelBufferRef> inFlight_;
  std::uint64_t nextToken_ = 1;
};

namespace {
// Closes a descriptor nobody took.
struct FDGuard {
  int fd;
  ~FDGuard() {
    if (fd >= 0) ::close(fd);
  }
  int take() { return std::exchange(fd, -1); }
};
}  // namespace

// Reached only after hello, so session_ is set. The guard closes the descriptor on any early
// return until the slot receiver takes it.
bool MediaIOServer::Connection::handleEnqueue(MediaIOWireReader& r, int fd) {
  FDGuard guard{fd};
  MediaIOFrameMessage m = readFrameMessage(r);
  const bool hasImage = m.image.has_value();
  const std::uint32_t stream = m.stream;
  const std::uint64_t token = m.token;
  VideoSampleBuffer sample = m.timing;
  // Trailing bytes, or a descriptor sent with a sample that has no image, end the connection.
  if (!r.atEnd() || (!hasImage && fd >= 0)) return false;

  if (hasImage) {
    // A null mapping means the slot receiver refused the frame.
    PixelBufferRef mapping = received_.receive(*m.image, guard.take());
    if (mapping) {
      std::weak_ptr<Connection> weak = weak_from_this();
      // The release callback holds the connection weakly, so a lease that outlives its connection
      // sends nothing. Otherwise it tells the client the token is released.
      sample.imageBuffer = makeFrameLease(std::move(mapping), [weak, token] {
        if (auto self = weak.lock()) self->released(token);
      });
    }
  }
  // A refused mapping counts as a failed enqueue and never reaches the session.
  MediaIOStatus status = (hasImage && !sample.imageBuffer)
                             ? mediaIOError(kMediaIOIllegalOperationError, "the frame's memory was refused")
                             : session_->enqueue(stream, sample, token);
  if (!status.ok()) {
    // A failed enqueue is reported to the client as dequeued, and the connection stays open;
    // returning true keeps refused frames from ending it.
    sinkDequeued(stream, token);
    // Dropping `sample` releases its lease, which tells the client.
    if (hasImage && !sample.imageBuffer) released(token);
  }
  return true;
}

bool MediaIOServer::Connection::handle(const std::vector<std::uint8_t>& bytes, int fd, MediaIOProvider& provider) {
  FDGuard guard{fd};
  MediaIOWireReader r(bytes.data(), bytes.size());
  auto header = readHeader(r);
  if (!header) return false;
  // Before hello only hello is accepted, which guarantees session_ for every later case.
  if (!session_ && header->type != MediaIOMessageType::hello) return false;
  // Only enqueue may carry a descriptor. Any other message that carries one ends the connection,
  // and the guard closes the descriptor.
  if (fd >= 0 && header->type != MediaIOMessageType::enqueue) return false;

  switch (header->type) {
    case MediaIOMessageType::hello: {
      const std::uint32_t version = r.u32();
      // A second hello, or extra bytes after the version, end the connection.
      if (!r.atEnd() || session_) return false;
      if (version != kMediaIOProtocolVersion) {
        // The client gets an error reply before the connection ends, so it can tell a version
        // mismatch from a dropped socket.
        reply(header->request, mediaIOError(kMediaIOIllegalOperationError, "unsupported protocol version"));
        return false;
      }
      const pid_t pid = socket_.peerProcessID();
      // The connection itself becomes the session's event sink, so session events turn into
      // messages on this socket.
      auto [status, session] = provider.openSession(pid, "process " + std::to_string(pid), shared_from_this());
      if (!status.ok()) {
        reply(header->request, status);
        return false;
      }
      session_ = std::move(session);
      MediaIOWireWriter payload;
      // The hello reply's payload is the provider description.
      writeDescription(payload, session_->description());
      reply(header->request, MediaIOStatus::success(), &payload);
      return true;
    }
    case MediaIOMessageType::getProperties: {
      const std::uint32_t object = r.u32();
      MediaIOPropertySet set = readPropertySet(r);
      if (!r.atEnd()) return false;
      MediaIOPropertiesReply answer = session_->properties(object, set);
      MediaIOWireWriter payload;
      writePropertyValues(payload, answer.values);
      reply(header->request, answer.status, &payload);
      return true;
    }
    case MediaIOMessageType::setProperties: {
      const std::uint32_t object = r.u32();
      MediaIOPropertyValues values = readPropertyValues(r);
      if (!r.atEnd()) return false;
      reply(header->request, session_->setProperties(object, values));
      return true;
    }
    case MediaIOMessageType::startStream:
    case MediaIOMessageType::stopStream: {
      const std::uint32_t stream = r.u32();
      if (!r.atEnd()) return false;
      reply(header->request, header->type == MediaIOMessageType::startStream ? session_->startStream(stream)
                                                                             : session_->stopStream(stream));
      return true;
    }
    case MediaIOMessageType::enqueue:
      return handleEnqueue(r, guard.take());
    // A token that isn't in flight, whether unknown or already released, is ignored. A known
    // token's buffer is dropped after the lock is released, which may run a lease's release
    // callback.
    case MediaIOMessageType::release: {
      const std::uint64_t token = r.u64();
      if (!r.atEnd()) return false;
      PixelBufferRef buffer;
      {
        std::lock_guard lock(mutex_);
        auto it = inFlight_.find(token);
        if (it != inFlight_.end()) {
          buffer = std::move(it->second);
          inFlight_.erase(it);
        }
      }
      return true;  // `buffer` goes outside the lock
    }
    // Provider-to-client types, and unknown values sent by the client, end the connection.
    default:
      return false;
  }
}

std::shared_ptr<MediaIOServer> MediaIOServer::start(std::shared_ptr<MediaIOProvider> provider,
                                                    const std::filesystem::path& socketPath, std::string* error,
                                                    std::chrono::milliseconds helloTimeout) {
  auto fail = [&](std::string text, std::initializer_list<int> fds) -> std::shared_ptr<MediaIOServer> {
    if (error) *error = std::move(text);
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating null, hence the >= test; the memcpy copies
  // that null too.
  if (socketPath.native().size() >= sizeof(address.sun_path)) return fail("socket path too long", {});
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);

  // The lock file says which process serves the path; a stale socket file of a process that
  // ended is replaced, a live one never.
  const std::string lockPath = socketPath.string() + ".lock";
  int lockFD = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFD < 0) return fail("cannot open " + lockPath + ": " + std::strerror(errno), {});
  // lockFD stays open until the destructor, so the flock lasts as long as the server. The old
  // socket file is unlinked only after the lock is won, so a running server's socket is never
  // removed.
  if (::flock(lockFD, LOCK_EX | LOCK_NB) != 0) return fail("another process serves " + socketPath.string(), {lockFD});
  ::unlink(socketPath.c_str());

  int listenFD = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFD < 0) return fail(std::string("socket: ") + std::strerror(errno), {lockFD});
  // chmod 0600 limits connecting to the owner, besides the same-user check made on each accepted
  // connection.
  if (::bind(listenFD, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFD, 16) != 0) {
    return fail("cannot listen at " + socketPath.string() + ": " + std::strerror(errno), {listenFD, lockFD});
  }
  // Other threads write to this eventfd to make poll() in run() return.
  int wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFD < 0) return fail(std::string("eventfd: ") + std::strerror(errno), {listenFD, lockFD});

  auto server = std::shared_ptr<MediaIOServer>(
      new MediaIOServer(std::move(provider), socketPath, listenFD, wakeFD, lockFD, helloTimeout));
  // The thread holds a raw pointer. The destructor calls stop(), which joins the thread before the
  // members run() uses are destroyed.
  server->thread_ = std::thread([raw = server.get()] { raw->run(); });
  return server;
}

MediaIOServer::MediaIOServer(std::shared_ptr<MediaIOProvider> provider, std::filesystem::path socketPath, int listenFD,
                             int wakeFD, int lockFD, std::chrono::milliseconds helloTimeout)
    : provider_(std::move(provider)),
      socketPath_(std::move(socketPath)),
      listenFD_(listenFD),
      wakeFD_(wakeFD),
      lockFD_(lockFD),
      helloTimeout_(helloTimeout) {}

MediaIOServer::~MediaIOServer() {
  stop();
  ::close(listenFD_);
  ::close(wakeFD_);
  ::close(lockFD_);
}

void MediaIOServer::stop() {
  // Only the first call proceeds; later ones, the destructor's included, return at once.
  if (stopping_.exchange(true)) return;
  wake();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(connections_);
  }
  // Connections are closed after the thread has ended, so nothing else is using their session_.
  for (auto& c : all) c->close();
  ::unlink(socketPath_.c_str());
}

void MediaIOServer::wake() {
  const std::uint64_t one = 1;
  // The result is ignored, since the eventfd's nonzero counter is what makes it readable to poll.
  [[maybe_unused]] auto n = ::write(wakeFD_, &one, sizeof(one));
}

std::size_t MediaIOServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void MediaIOServer::accept() {
  for (;;) {
    int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener is non-blocking, so accept4 fails once no connection is pending, which ends the
    // loop.
    if (fd < 0) return;
    auto connection = std::make_shared<Connection>(fd, weak_from_this());
    // Peers of another user, and new connections that find no room, are dropped here, and dropping
    // the Connection closes fd.
    if (!connection->socket().peerIsSameUser() || !makeRoom()) continue;  // closes fd
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
  }
}

// Returns true when below kMaxConnections or after evicting one connection. It returns false,
// refusing the newcomer, when every connection has already said hello. Counts include greeted
// connections. So if process A holds three connections and B one, A's oldest ungreeted connection
// goes before B's, even when B's is older.
bool MediaIOServer::makeRoom() {
  std::shared_ptr<Connection> evicted;
  {
    std::lock_guard lock(mutex_);
    if (connections_.size() < kMaxConnections) return true;
    // The process holding the most places gives up its oldest connection without a hello.
    std::map<pid_t, std::size_t> held;
    for (const auto& c : connections_) ++held[c->peer()];
    for (const auto& c : connections_) {
      if (c->greeted()) continue;
      if (!evicted || held[c->peer()] > held[evicted->peer()] ||
          (held[c->peer()] == held[evicted->peer()] && c->accepted() < evicted->accepted())) {
        evicted = c;
      }
    }
    if (!evicted) return false;
    std::erase(connections_, evicted);
  }
  evicted->close();
  return true;
}

// Returns poll's timeout: -1 to wait without a limit when no connection still awaits hello, else
// the milliseconds to the nearest deadline. For example, 2.3 ms left gives 3.
int MediaIOServer::closeOverdueConnections() {
  const auto now = Connection::Clock::now();
  std::vector<std::shared_ptr<Connection>> overdue;
  std::optional<Connection::Clock::time_point> next;
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : connections_) {
      if (c->greeted()) continue;
      const auto due = c->accepted() + helloTimeout_;
      if (due <= now) {
        overdue.push_back(c);
      } else if (!next || due < *next) {
        next = due;
      }
    }
  }
  // closeConnection takes mutex_ itself, so overdue connections are closed after it is released.
  for (const auto& c : overdue) closeConnection(c);
  if (!next) return -1;
  // Rounded up, so that the connection is overdue when poll returns.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void MediaIOServer::closeConnection(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    std::erase(connections_, connection);
  }
  connection->close();
}

void MediaIOServer::run() {
  std::vector<std::uint8_t> message;
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  while (!stopping_.load()) {
    const int timeout = closeOverdueConnections();
    {
      std::lock_guard lock(mutex_);
      // This copy fixes the indices for this turn: fds[0] is the wake eventfd, fds[1] the listener
      // and fds[i + 2] connection i. Connections accepted during the turn join at the next one.
      polled = connections_;
    }
    fds.assign({pollfd{wakeFD_, POLLIN, 0}, pollfd{listenFD_, POLLIN, 0}});
    for (auto& c : polled) fds.push_back(pollfd{c->socket().fd(), POLLIN, 0});
    // A signal only restarts the turn; any other poll error ends the loop.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (stopping_.load()) break;
    if (fds[0].revents) {
      std::uint64_t count;
      // Reading resets the eventfd counter, so the next poll blocks again.
      [[maybe_unused]] auto n = ::read(wakeFD_, &count, sizeof(count));
    }
    if (fds[1].revents & POLLIN) accept();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      auto& connection = polled[i];
      bool keep = !connection->isBroken();
      if (keep && fds[i + 2].revents) {
        // At most kMessagesPerTurn messages are read per connection per turn, so one busy client
        // cannot hold back the others.
        for (int n = 0; n < kMessagesPerTurn && keep; ++n) {
          int fd = -1;
          auto result = connection->socket().receive(message, fd, true);
          if (result == MediaIOSocket::Result::wouldBlock) break;
          // handle owns the descriptor of a message received whole. After a failed receive, any
          // descriptor is closed on the next line instead.
          keep = result == MediaIOSocket::Result::ok && connection->handle(message, fd, *provider_);
          if (result != MediaIOSocket::Result::ok && fd >= 0) ::close(fd);
        }
      }
      // This also closes connections that other threads marked broken through failed sends since
      // the last turn.
      if (!keep || connection->isBroken()) closeConnection(connection);
    }
    polled.clear();
  }
}

}  // namespace orvella
