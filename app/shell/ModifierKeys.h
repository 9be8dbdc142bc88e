#pragma once
// Whether the Option key (Alt) is held, for panels that show maintenance actions only then.
// One shared instance, made on first use and kept for the life of the process. It reads the
// modifier state once at creation and then follows every flags-changed event that reaches this
// application (so only while one of its windows receives keys); it assigns, and notifies, on every
// such event, also when the value is unchanged.
//
// Main thread only.
#include <QObject>

#include <optional>

#include "platform/desktop/Desktop.h"

namespace orvella {

class ModifierKeys final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool optionHeld READ optionHeld NOTIFY optionHeldChanged)

 public:
  static ModifierKeys& shared();
  // The shared instance uses the current desktop; tests make their own on a simulated one.
  explicit ModifierKeys(desktop::Desktop& desktop);

  bool optionHeld() const { return optionHeld_; }
  // False when the desktop granted no event monitor; optionHeld then keeps its first value.
  bool isMonitoring() const { return monitor_.has_value(); }

 signals:
  void optionHeldChanged(bool held);

 private:
  void setOptionHeld(bool held);

  bool optionHeld_ = false;
  std::optional<desktop::MonitorToken> monitor_;  // never removed
};

}  // namespace orvella
