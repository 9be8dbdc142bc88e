/*
 * Wraps an Updater for the application and can start it at creation. The process-wide standard
 * configuration is kept in a function-local static.
 */
#include "platform/update/UpdaterController.h"

namespace orvella::update {
namespace {
UpdaterConfiguration& standardSlot() {
  static UpdaterConfiguration configuration;
  return configuration;
}
}  // namespace

UpdaterController::UpdaterController(bool startingUpdater, UpdaterConfiguration configuration)
    : updater_(std::make_unique<Updater>(std::move(configuration))) {
  if (startingUpdater) updater_->start();
}

UpdaterController::UpdaterController(bool startingUpdater)
    : UpdaterController(startingUpdater, standardConfiguration()) {}

void UpdaterController::setStandardConfiguration(UpdaterConfiguration configuration) {
  standardSlot() = std::move(configuration);
}

// Returns a copy, so controllers created earlier keep the configuration they were built with.
UpdaterConfiguration UpdaterController::standardConfiguration() { return standardSlot(); }

}  // namespace orvella::update
