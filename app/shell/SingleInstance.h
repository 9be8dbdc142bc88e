#pragma once
// One Orvella per user. The process that starts first holds a lock file in the user's runtime
// folder and listens on a local socket beside it; a later start connects, asks the running one to
// show its panel, and exits. A lock left behind by a process that died is taken over (the lock
// names its holder, whose existence is checked). The runtime folder is private to the user, so
// only the user's own processes reach the socket.
//
// Main thread only; the running instance answers through the Qt event loop.
#include <QObject>

#include <filesystem>
#include <memory>

class QLocalServer;
class QLockFile;

namespace orvella {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kName = "orvella-instance";

  // `folder`: where the lock and the socket live (the user's runtime folder).
  explicit SingleInstance(std::filesystem::path folder);
  ~SingleInstance() override;

  // Whether this process is the one to run: true when it took the lock (and then listens for
  // later starts), false when another process holds it.
  bool claim();
  // A later start's request: asks the running instance to show its panel and waits up to
  // `timeoutMs` for its answer (the running one may still be starting). True when it answered.
  bool askRunningInstanceToShow(int timeoutMs);

  std::filesystem::path socketPath() const { return folder_ / kName; }

 signals:
  // A later start asked for the panel.
  void showRequested();

 private:
  void answer();

  std::filesystem::path folder_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orvella
