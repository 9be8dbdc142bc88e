#pragma once
// A segmented picker: one segment per label, exactly one chosen. setCurrentIndex() from a binding
// is silent; a click on a segment emits selected() with its index (also when already chosen).
//
// Main thread only.
#include <QStringList>
#include <QWidget>

#include <vector>

#include "app/panels/PanelStyle.h"

class QButtonGroup;
class QAbstractButton;

namespace orvella {

class SegmentedPicker final : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedPicker(const QStringList& labels, ControlSize size = ControlSize::regular, QWidget* parent = nullptr);

  int currentIndex() const;
  // -1 chooses no segment.
  void setCurrentIndex(int index);
  QAbstractButton* segment(int index) const;
  int count() const { return static_cast<int>(segments_.size()); }

 signals:
  void selected(int index);

 private:
  QButtonGroup* group_;
  std::vector<QAbstractButton*> segments_;
};

}  // namespace orvella
