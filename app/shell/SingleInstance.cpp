#include "app/shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

namespace orvella {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, std::chrono::milliseconds lineTimeout)
    : folder_(std::move(folder)), lineTimeout_(lineTimeout) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::claim() {
  if (lock_) return true;
  auto lock = std::make_unique<QLockFile>(QString::fromStdString((folder_ / (std::string(kName) + ".lock")).string()));
  // A holder that is gone leaves a stale lock, which tryLock takes over at once.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return false;
  lock_ = std::move(lock);

  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
  listen();
  watch_ = new QTimer(this);
  connect(watch_, &QTimer::timeout, this, [this] {
    if (!listening()) listen();
  });
  watch_->start(kWatchIntervalMs);
  return true;
}

void SingleInstance::listen() {
  const QString path = QString::fromStdString(socketPath().string());
  server_->close();
  // We hold the lock: a socket file there was left by a process that died, or put there by
  // someone else.
  QLocalServer::removeServer(path);
  socketDevice_ = 0;
  socketInode_ = 0;
  struct stat made {};
  if (server_->listen(path) && ::lstat(socketPath().c_str(), &made) == 0) {
    socketDevice_ = made.st_dev;
    socketInode_ = made.st_ino;
  }
}

bool SingleInstance::listening() const {
  struct stat now {};
  return server_->isListening() && ::lstat(socketPath().c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
         now.st_dev == socketDevice_ && now.st_ino == socketInode_;
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Only a handful are held: a further one closes the one held longest.
    if (connections_.size() >= kMaxConnections) close(connections_.front());
    connections_.append(socket);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { close(socket); });
    // A later start sends its line at once: one that has not by now is not one of ours.
    QTimer::singleShot(lineTimeout_, socket, [this, socket] { close(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) close(socket);  // not one of ours
        return;
      }
      const QByteArray line = socket->readLine(64);
      const bool show = line == kShowRequest;
      if (show) {
        socket->write(kAnswer);
        socket->flush();
      }
      // Done with it either way; the answer stays readable for the client after the close.
      close(socket);
      if (show) emit showRequested();
    });
  }
}

void SingleInstance::close(QLocalSocket* socket) {
  connections_.removeOne(socket);
  socket->disconnect(this);
  if (socket->state() != QLocalSocket::UnconnectedState) socket->abort();
  socket->deleteLater();
}

bool SingleInstance::askRunningInstanceToShow(int timeoutMs) {
  const QString path = QString::fromStdString(socketPath().string());
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(kShowRequest);
      socket.flush();
      while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      }
      if (socket.canReadLine() && socket.readLine(64) == kAnswer) return true;
    }
    // The running instance may not listen yet: it is still starting.
    QThread::msleep(50);
  }
  return false;
}

}  // namespace orvella
