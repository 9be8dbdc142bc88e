/*
 * Wraps one Unix-domain SOCK_SEQPACKET descriptor for whole-message traffic with descriptor
 * passing. Sends attach at most one descriptor as SCM_RIGHTS and run one at a time under
 * sendMutex_. Receives read into a buffer of kMediaIOMaxMessageBytes, gather every passed
 * descriptor, and reject truncated messages or more than one descriptor. errno values are folded
 * into the four Result values, and peer credentials come from SO_PEERCRED.
 */
#include "platform/mediaio/MediaIOSocket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/mediaio/MediaIOProtocol.h"

namespace orvella {

MediaIOSocket::~MediaIOSocket() {
  // A negative fd_ means there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<int> MediaIOSocket::connectTo(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path as long as sun_path itself is refused.
  if (path.size() >= sizeof(address.sun_path)) {
    if (error) *error = "socket path too long";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_CLOEXEC keeps the descriptor out of processes started with exec.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

MediaIOSocket::Result MediaIOSocket::send(const std::vector<std::uint8_t>& message, int fdToSend, bool dontWait) {
  iovec iov{const_cast<std::uint8_t*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Space for exactly one descriptor; it is attached only when fdToSend is non-negative, otherwise
  // msg_control stays null.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fdToSend >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fdToSend, sizeof(int));
  }
  // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE.
  const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
  std::lock_guard lock(sendMutex_);
  for (;;) {
    ssize_t n = ::sendmsg(fd_, &msg, flags);
    // A seqpacket send is all or nothing, so a short count is treated as failure, not retried.
    if (n == static_cast<ssize_t>(message.size())) return Result::ok;
    if (n >= 0) return Result::failed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::wouldBlock;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return Result::closed;
    return Result::failed;
  }
}

MediaIOSocket::Result MediaIOSocket::receive(std::vector<std::uint8_t>& message, int& receivedFD, bool dontWait) {
  receivedFD = -1;
  // The buffer is grown to the largest allowed message before reading and shrunk to the received
  // length after, so a longer message sets MSG_TRUNC.
  message.resize(kMediaIOMaxMessageBytes);
  iovec iov{message.data(), message.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for a few descriptors, so that a peer sending too many is caught and all are closed.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  for (;;) {
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive.
    n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | (dontWait ? MSG_DONTWAIT : 0));
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::wouldBlock;
    // Any other error is reported as closed.
    return Result::closed;
  }
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // A header carrying two descriptors has cmsg_len CMSG_LEN(2 * sizeof(int)), giving a count of
    // 2.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      fds.push_back(fd);
    }
  }
  // Zero bytes with no descriptor means the peer shut down; a zero-byte message carrying a
  // descriptor still counts.
  if (n == 0 && fds.empty()) return Result::closed;
  const bool bad = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || fds.size() > 1;
  if (bad) {
    // Descriptors already installed in this process are closed, so a rejected message leaves none
    // open.
    for (int fd : fds) ::close(fd);
    return Result::failed;
  }
  if (!fds.empty()) receivedFD = fds.front();
  message.resize(static_cast<std::size_t>(n));
  return Result::ok;
}

bool MediaIOSocket::peerIsSameUser() const {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  // Compares against the effective user ID; a failed lookup counts as a different user.
  return cred.uid == ::geteuid();
}

pid_t MediaIOSocket::peerProcessID() const {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // 0 stands for unknown when the lookup fails.
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

// Shuts both directions down without closing fd_, so the number stays valid until the destructor
// closes it.
void MediaIOSocket::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace orvella
