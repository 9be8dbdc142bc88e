#pragma once
// A switch-style toggle: its title, then a small sliding switch. Checkable; a click flips it and
// emits clicked(bool) with the new state, while setChecked() from a binding emits only toggled().
//
// Main thread only.
#include <QAbstractButton>

#include "app/panels/PanelStyle.h"

namespace orvella {

class SwitchToggle final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SwitchToggle(const QString& title, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF trackSize() const;
};

}  // namespace orvella
