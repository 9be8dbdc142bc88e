#pragma once
// The standard updater controller: owns an Updater, starts it at creation when asked, and runs a
// user-initiated check on request. The process's standard configuration (feed, version, feed
// source, how results are shown) is installed once by the application; until then the updater has
// no feed and shows nothing. Main thread only.
#include <memory>

#include "platform/update/Updater.h"

namespace orvella::update {

class UpdaterController {
 public:
  UpdaterController(bool startingUpdater, UpdaterConfiguration configuration);
  // With the standard configuration.
  explicit UpdaterController(bool startingUpdater);

  static void setStandardConfiguration(UpdaterConfiguration configuration);
  static UpdaterConfiguration standardConfiguration();

  Updater& updater() { return *updater_; }
  void startUpdater() { updater_->start(); }
  void checkForUpdates() { updater_->checkForUpdates(); }

 private:
  std::unique_ptr<Updater> updater_;
};

}  // namespace orvella::update
