#include "app/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/shell/DebugLog.h"
#include "platform/mediaio/RuntimeFolder.h"
#include "platform/text/Utf8.h"

namespace orvella {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";
// Folders moved aside from the socket's path, at most, before the path is given up on.
constexpr int kMaxMovedAside = 100;

// A connection to the socket at `path`, made here rather than by Qt, which refuses a path of the
// full length a local socket allows; -1 when nobody accepts one now.
int connectTo(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves the folder at `path` aside, whole, with whatever it holds: a folder this program never
// makes there.
bool moveAside(const std::string& path, std::string* error) {
  struct stat there {};
  for (int n = 1; n <= kMaxMovedAside; ++n) {
    const std::string aside = path + ".moved-aside" + (n > 1 ? "-" + std::to_string(n) : "");
    if (::lstat(aside.c_str(), &there) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      *error = std::string("a folder stands there and cannot be moved aside (") + std::strerror(errno) + ")";
      return false;
    }
    DebugLog::log("app: moved the folder that stood at " + utf8::printable(path) + " aside to " + utf8::printable(aside));
    return true;
  }
  *error = "a folder stands there, and " + std::to_string(kMaxMovedAside) + " were moved aside before";
  return false;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, std::chrono::milliseconds lineTimeout)
    : folder_(std::move(folder)), lineTimeout_(lineTimeout) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lockFD_ >= 0) ::close(lockFD_);
}

SingleInstance::Claim SingleInstance::claim() {
  if (lockFD_ >= 0) return Claim::thisProcess;
  std::string error;
  const auto socket = RuntimeFolder::socketPath(folder_, kName, &error);
  if (!socket) {
    failure_ = error;
    return Claim::failed;
  }
  const std::string lockPath = (socket->parent_path() / (std::string(kName) + ".lock")).native();
  const auto fail = [&](const std::string& why) {
    failure_ = utf8::printable(folder_.native()) + " cannot hold the lock file " + kName + ".lock (" + why + ")";
    return Claim::failed;
  };
  int fd = -1;
  // A folder or a link in the lock's place goes (the link, never followed, leads anywhere).
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) break;
    const int why = errno;
    if (attempt == 2) return fail(std::strerror(why));
    if (why == EISDIR) {
      if (!moveAside(lockPath, &error)) return fail(error);
    } else if (why == ELOOP) {
      ::unlink(lockPath.c_str());
    } else {
      return fail(std::strerror(why));
    }
  }
  // The kernel lets go of the lock when its holder ends, however it ends: a lock file left
  // behind holds nobody out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return Claim::anotherProcess;
    return fail(std::strerror(why));
  }
  // It names its holder as Qt's lock files do (process id, program, host), which an earlier
  // Orvella reads.
  const std::string holder = std::to_string(::getpid()) + "\n" + QCoreApplication::applicationName().toStdString() + "\n" +
                             QSysInfo::machineHostName().toStdString() + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) < 0) {
    DebugLog::log(std::string("app: the instance lock does not name its holder: ") + std::strerror(errno));
  }
  lockFD_ = fd;
  socketPath_ = *socket;

  server_ = new QLocalServer(this);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
  listen();
  watch_ = new QTimer(this);
  connect(watch_, &QTimer::timeout, this, [this] {
    if (!listening()) listen();
  });
  watch_->start(kWatchIntervalMs);
  return Claim::thisProcess;
}

std::filesystem::path SingleInstance::socketPath() const {
  if (!socketPath_.empty()) return socketPath_;
  return RuntimeFolder::socketPath(folder_, kName).value_or(std::filesystem::path());
}

void SingleInstance::listen() {
  server_->close();
  socketDevice_ = 0;
  socketInode_ = 0;
  std::string error;
  // The path is asked for at every bind: through the folder's short name, the folder of the
  // short names is checked again (another process may have replaced it since the last bind).
  const auto path = RuntimeFolder::socketPath(folder_, kName, &error);
  if (path) socketPath_ = *path;
  // We hold the lock: whatever stands at the path was left by a process that died, or put there
  // by someone else.
  if (path && clearSocketPath(&error)) {
    // Made here rather than by Qt, which binds at a longer path first and would refuse a path
    // of the full length a local socket allows.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), std::min(socketPath_.native().size() + 1, sizeof address.sun_path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat made {};
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 50) != 0) {
      error = std::strerror(errno);
      if (fd >= 0) ::close(fd);
    } else if (!server_->listen(fd)) {
      error = server_->errorString().toStdString();
      ::close(fd);
    } else if (::lstat(socketPath_.c_str(), &made) == 0) {
      socketDevice_ = made.st_dev;
      socketInode_ = made.st_ino;
      listenFailure_.clear();
      return;
    }
  }
  // Tried again every kWatchIntervalMs; said once.
  if (error != listenFailure_) {
    DebugLog::log("app: no instance socket at " + utf8::printable(socketPath_.native()) + ": " + error);
  }
  listenFailure_ = error;
}

bool SingleInstance::clearSocketPath(std::string* error) {
  const std::string& path = socketPath_.native();
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return true;
  if (!S_ISDIR(there.st_mode)) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    *error = std::string("what stands there cannot be removed (") + std::strerror(errno) + ")";
    return false;
  }
  // A folder, which this program never makes there.
  return moveAside(path, error);
}

bool SingleInstance::listening() const {
  struct stat now {};
  return server_->isListening() && ::lstat(socketPath_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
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
  const auto path = RuntimeFolder::socketPath(folder_, kName);
  if (!path) return false;
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    if (const int fd = connectTo(*path); fd >= 0 && socket.setSocketDescriptor(fd)) {
      socket.write(kShowRequest);
      socket.flush();
      while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      }
      if (socket.canReadLine() && socket.readLine(64) == kAnswer) return true;
    } else if (fd >= 0) {
      ::close(fd);
    }
    // The running instance may not listen yet: it is still starting (or its backlog is full).
    QThread::msleep(50);
  }
  return false;
}

}  // namespace orvella
