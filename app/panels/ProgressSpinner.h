#pragma once
// An indeterminate circular progress indicator; it turns while it is shown.
//
// Main thread only.
#include <QVariantAnimation>
#include <QWidget>

#include "app/panels/PanelStyle.h"

namespace orvella {

class ProgressSpinner final : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressSpinner(ControlSize size, QWidget* parent = nullptr);

  bool isSpinning() const { return animation_.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation animation_;
  double angle_ = 0;
};

}  // namespace orvella
