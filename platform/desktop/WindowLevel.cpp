/*
 * Maps every level above normal, floating and higher alike, onto Qt's stays-on-top hint.
 */
#include "platform/desktop/WindowLevel.h"

#include <QWidget>

namespace orvella::desktop {

void applyWindowLevel(QWidget& window, int level) {
  window.setWindowFlag(Qt::WindowStaysOnTopHint, level > windowLevel(WindowLevelKey::normal));
}

}  // namespace orvella::desktop
