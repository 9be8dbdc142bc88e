#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/runtime/Scheduler.h"

namespace orvella::rt {
namespace {

class QtMainQueue final : public MainQueueBackend {
 public:
  void post(Task task) override {
    // Tasks posted after the application object is gone are dropped.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }
  }
};

}  // namespace

void installQtMainQueue() { setMainQueueBackend(std::make_shared<QtMainQueue>()); }

}  // namespace orvella::rt
