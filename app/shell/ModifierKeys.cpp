/*
 * Keeps ModifierKeys' Option state by reading it once at construction, then updating it from each
 * flags-changed event a local monitor sees.
 */
#include "app/shell/ModifierKeys.h"

#include <QPointer>

namespace orvella {

ModifierKeys& ModifierKeys::shared() {
  static ModifierKeys* instance = new ModifierKeys(desktop::Desktop::current());  // kept for the process
  return *instance;
}

ModifierKeys::ModifierKeys(desktop::Desktop& desktop) {
  optionHeld_ = (desktop.currentModifierFlags() & desktop::Modifiers::option) != 0;
  // The monitor is never removed, so the callback holds a QPointer and updates only while the
  // instance lives; it returns the event either way.
  monitor_ = desktop.addLocalMonitor(desktop::EventMasks::flagsChanged,
                                     [self = QPointer<ModifierKeys>(this)](const desktop::DesktopEvent& event)
                                         -> std::optional<desktop::DesktopEvent> {
                                       if (self) self->setOptionHeld((event.modifierFlags & desktop::Modifiers::option) != 0);
                                       return event;  // the key event goes on to its target
                                     });
}

void ModifierKeys::setOptionHeld(bool held) {
  optionHeld_ = held;
  emit optionHeldChanged(held);
}

}  // namespace orvella
