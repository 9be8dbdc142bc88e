#pragma once
// Publishes a provider to other processes: listens on a Unix-domain socket and gives every
// connecting client of this user a session of its own. A client that disconnects, crashes or
// breaks the protocol is cut off and its streams stop. A client that has not said hello within
// the hello timeout is cut off too, and when every place is taken a newcomer takes the place of
// a connection that has not said hello yet (the oldest of the process that holds the most), so
// idle sockets cannot keep a well-behaved client out.
//
// Threads: one I/O thread accepts, reads and answers requests (it calls the provider's sources);
// frames and notices the provider sends from its own threads go out directly, never waiting on a
// slow client (a full socket drops a frame, or cuts off a client that stops reading notices).
// `mutex_` guards the connection list; each connection guards its own sending state.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mediaio/MediaIOProvider.h"

namespace orvella {

class MediaIOServer : public std::enable_shared_from_this<MediaIOServer> {
 public:
  // Listens at `socketPath` (its folder must exist and be private). Fails when another server
  // holds the path.
  static std::shared_ptr<MediaIOServer> start(std::shared_ptr<MediaIOProvider> provider,
                                              const std::filesystem::path& socketPath, std::string* error = nullptr,
                                              std::chrono::milliseconds helloTimeout = kHelloTimeout);
  ~MediaIOServer();
  MediaIOServer(const MediaIOServer&) = delete;
  MediaIOServer& operator=(const MediaIOServer&) = delete;

  // Cuts every client off (their streams stop) and removes the socket. Idempotent.
  void stop();
  std::size_t connectionCount() const;
  const std::filesystem::path& socketPath() const { return socketPath_; }

  static constexpr std::size_t kMaxConnections = 32;
  // How long a new connection may take to say hello.
  static constexpr std::chrono::milliseconds kHelloTimeout{2000};
  // Frames one client may hold at once; more are not sent to it until it releases some.
  static constexpr std::size_t kMaxFramesInFlight = 16;
  // Messages read from one client per turn, so that one busy client cannot starve the others.
  static constexpr int kMessagesPerTurn = 32;

 private:
  class Connection;
  MediaIOServer(std::shared_ptr<MediaIOProvider> provider, std::filesystem::path socketPath, int listenFD, int wakeFD,
                int lockFD, std::chrono::milliseconds helloTimeout);
  void run();
  void accept();
  // Closes the connections whose hello is overdue; returns the poll timeout until the next one
  // falls due (-1: none is waiting).
  int closeOverdueConnections();
  // Makes room for one more connection; false when every place holds a client that said hello.
  bool makeRoom();
  void wake();
  void closeConnection(const std::shared_ptr<Connection>& connection);

  const std::shared_ptr<MediaIOProvider> provider_;
  const std::filesystem::path socketPath_;
  const int listenFD_;
  const int wakeFD_;
  const int lockFD_;
  const std::chrono::milliseconds helloTimeout_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace orvella
