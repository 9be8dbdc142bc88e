/*
 * Implements the shared updater handle: the constructor seeds canCheck from the updater, then
 * observes it and reposts each value to the main queue, where setCanCheck emits canCheckChanged
 * only when the value actually differs.
 */
#include "app/shell/UpdaterManager.h"

#include <QPointer>

#include "platform/runtime/Dispatch.h"

namespace orvella {

UpdaterManager& UpdaterManager::shared() {
  static UpdaterManager* instance =
      new UpdaterManager(std::make_unique<update::UpdaterController>(/*startingUpdater=*/true));
  return *instance;
}

UpdaterManager::UpdaterManager(std::unique_ptr<update::UpdaterController> controller)
    : controller_(std::move(controller)) {
  update::Updater& updater = controller_->updater();
  // canCheck_ starts true, so an updater that already reports true causes no signal here.
  setCanCheck(updater.canCheckForUpdates());
  cancellable_ = updater.observeCanCheckForUpdates(
      [self = QPointer<UpdaterManager>(this)](bool value) {
        // The QPointer turns a delivery that arrives after the manager is destroyed into a no-op.
        rt::DispatchQueue::main().async([self, value] {
          if (self) self->setCanCheck(value);
        });
      },
      /*initial=*/true);
}

void UpdaterManager::checkForUpdates() { controller_->checkForUpdates(); }

void UpdaterManager::setCanCheck(bool value) {
  if (canCheck_ == value) return;
  canCheck_ = value;
  emit canCheckChanged(value);
}

}  // namespace orvella
