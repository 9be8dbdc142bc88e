#pragma once
// The panel's content until the full control panel joins: the check for updates (enabled while
// the updater can check), "Show Menu Bar Location", the version and "Quit".
#include <QWidget>

#include "app/shell/PanelEnvironment.h"

namespace orvella {

class InterimPanelView final : public QWidget {
  Q_OBJECT

 public:
  explicit InterimPanelView(const PanelEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace orvella
