#include "app/shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace orvella {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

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
  const QString path = QString::fromStdString(socketPath().string());
  // We hold the lock: a socket file there was left by a process that died.
  QLocalServer::removeServer(path);
  if (server_->listen(path)) {
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
  }
  return true;
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) socket->abort();  // not one of ours
        return;
      }
      const QByteArray line = socket->readLine(64);
      if (line == kShowRequest) {
        socket->write(kAnswer);
        socket->flush();
        emit showRequested();
      }
      socket->disconnectFromServer();
    });
  }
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
