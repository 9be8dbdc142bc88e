#pragma once
// One end of a media I/O connection: a Unix-domain SOCK_SEQPACKET socket that carries whole
// messages with at most one file descriptor each.
//
// Threads: send() may be called from several threads at once (`sendMutex_` keeps messages
// whole and ordered per sender); receive() from one thread only. close() may be called from any
// thread; afterwards sends fail and a blocked receive() returns.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvella {

class MediaIOSocket {
 public:
  enum class Result { ok, wouldBlock, closed, failed };

  explicit MediaIOSocket(int fd) : fd_(fd) {}
  ~MediaIOSocket();
  MediaIOSocket(const MediaIOSocket&) = delete;
  MediaIOSocket& operator=(const MediaIOSocket&) = delete;

  // A connected socket to the listener at `path`; none (with the reason) when it cannot be had.
  static std::optional<int> connectTo(const std::string& path, std::string* error = nullptr);

  int fd() const { return fd_; }
  // Sends one message with the descriptor when fdToSend >= 0 (the descriptor stays the caller's).
  // `dontWait` makes a full socket answer wouldBlock instead of waiting.
  Result send(const std::vector<std::uint8_t>& message, int fdToSend = -1, bool dontWait = false);
  // Receives one message into `message`; a descriptor that came with it lands in `receivedFD`
  // (the caller owns it), else -1. A message that is too long or brings more than one descriptor
  // fails (and every descriptor it brought is closed).
  Result receive(std::vector<std::uint8_t>& message, int& receivedFD, bool dontWait = false);
  // The peer's credentials (checked against this process's user on both ends).
  bool peerIsSameUser() const;
  pid_t peerProcessID() const;
  // Shuts the connection down (the descriptor is closed when the socket object goes).
  void shutdown();

 private:
  int fd_;
  std::mutex sendMutex_;
};

}  // namespace orvella
