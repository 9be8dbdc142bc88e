#pragma once
// One Orvella per user. The process that starts first holds a lock file in the user's runtime
// folder and listens on a local socket beside it; a later start connects, asks the running one to
// show its panel, and exits. The lock is the kernel's on the file (flock), which ends with its
// holder however it ends: a lock file left behind by a process that died, or any other file
// there, holds nobody out (a folder in its place is moved aside). The runtime folder is private
// to the user, so only the user's own processes reach the socket.
//
// Those processes need not be well-behaved: a connection that has not sent its line within
// `lineTimeout` is closed, one that sends more than a line's worth without its end at once, at
// most kMaxConnections are held at once (a further one closes the one held longest), and the
// listening socket is checked every kWatchIntervalMs and made again when it stopped listening (Qt
// closes a local server whose accept fails, as it does once the process is out of descriptors) or
// its file was removed or replaced; a folder put in its place is moved aside
// ("orvella-instance.moved-aside"). So a later start always reaches the running instance,
// whatever earlier clients did.
//
// A later start counts the running instance as answering only once it has read its "ok" line.
// Where the folder's path is too long for a socket, or not UTF-8, the lock and the socket are
// reached through the folder's short name (RuntimeFolder.h), checked again each time the socket
// is made: one that is no longer the user's own gets no socket.
//
// Main thread only; the running instance answers through the Qt event loop.
#include <QList>
#include <QObject>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace orvella {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kName = "orvella-instance";
  static constexpr std::chrono::milliseconds kLineTimeout{2000};
  static constexpr int kMaxConnections = 8;
  static constexpr int kWatchIntervalMs = 1000;

  // `folder`: where the lock and the socket live (the user's runtime folder); `lineTimeout`: how
  // long a connection may take to send its line.
  explicit SingleInstance(std::filesystem::path folder, std::chrono::milliseconds lineTimeout = kLineTimeout);
  ~SingleInstance() override;

  enum class Claim {
    thisProcess,     // it took the lock, and listens for later starts
    anotherProcess,  // another process holds the lock
    failed,          // the lock cannot be taken here at all: failure() says why
  };
  // Whether this process is the one to run.
  Claim claim();
  // Why the claim failed: the folder, named, and what is wrong with it.
  const std::string& failure() const { return failure_; }
  // A later start's request: asks the running instance to show its panel and waits up to
  // `timeoutMs` for its answer (the running one may still be starting). True when it answered.
  bool askRunningInstanceToShow(int timeoutMs);

  // The path by which the socket is bound and reached (empty when the folder has none).
  std::filesystem::path socketPath() const;

 signals:
  // A later start asked for the panel.
  void showRequested();

 private:
  void listen();
  // Clears the socket's path of whatever stands there; false, with the reason in `error`, when
  // something stays.
  bool clearSocketPath(std::string* error);
  bool listening() const;
  void answer();
  void close(QLocalSocket* socket);

  std::filesystem::path folder_;
  std::chrono::milliseconds lineTimeout_;
  std::filesystem::path socketPath_;  // once claimed
  std::string failure_;
  std::string listenFailure_;  // the last one logged
  int lockFD_ = -1;  // the lock file, locked (flock) while this process runs
  QLocalServer* server_ = nullptr;
  QTimer* watch_ = nullptr;
  // The socket file this instance made (its device and inode), to notice it removed or replaced.
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  // The connections held, oldest first.
  QList<QLocalSocket*> connections_;
};

}  // namespace orvella
