#pragma once
// The panels' handle on the software updater: starts the standard updater when it is created,
// publishes whether a check for updates may be started now (canCheck), and starts a
// user-initiated check on request. The updater shows progress and outcome itself.
//
// canCheck takes the updater's value at creation and then follows it; each observed value is
// delivered through the main queue, so it changes on the main thread and never inside the
// updater's own call. One shared instance, made on first use and kept for the life of the process.
// Main thread only.
#include <QObject>

#include <memory>

#include "platform/update/UpdaterController.h"

namespace orvella {

class UpdaterManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

 public:
  // Made with the standard updater configuration that the application installed.
  static UpdaterManager& shared();
  explicit UpdaterManager(std::unique_ptr<update::UpdaterController> controller);

  bool canCheck() const { return canCheck_; }
  void checkForUpdates();

 signals:
  void canCheckChanged(bool canCheck);

 private:
  void setCanCheck(bool value);

  std::unique_ptr<update::UpdaterController> controller_;
  bool canCheck_ = true;
  update::Observation cancellable_;
};

}  // namespace orvella
