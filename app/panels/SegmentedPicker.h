#pragma once
// A segmented picker: one segment per label, exactly one chosen. setCurrentIndex() from a binding
// is silent; a click on a segment emits selected() with its index (also when already chosen).
//
// The picker is one stop of the Tab key, at its chosen segment (the first while none is chosen);
// the arrow keys move between the segments, choosing as they go when the segment they leave was
// chosen.
//
// To assistive technologies the picker is a group of radio buttons, or, as tabs, a tab list of
// page tabs (the chosen one selected); each segment is named by its label and answers "press".
// The group is named by its accessible name, which its owner sets to what the picker picks.
//
// Main thread only.
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <vector>

#include "app/panels/PanelStyle.h"

class QButtonGroup;
class QAbstractButton;

namespace orvella {

// One segment of a SegmentedPicker (a class of its own, so that assistive technologies are told
// what it is rather than what a checkable tool button would be).
class SegmentButton final : public QToolButton {
  Q_OBJECT

 public:
  using QToolButton::QToolButton;
};

class SegmentedPicker final : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { choice, tabs };

  explicit SegmentedPicker(const QStringList& labels, ControlSize size = ControlSize::regular, QWidget* parent = nullptr);

  int currentIndex() const;
  // -1 chooses no segment.
  void setCurrentIndex(int index);
  QAbstractButton* segment(int index) const;
  int count() const { return static_cast<int>(segments_.size()); }

  // Whether the segments switch pages (tabs) or choose a value (the default).
  void setKind(Kind kind) { kind_ = kind; }
  Kind kind() const { return kind_; }

 signals:
  void selected(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Makes the chosen segment the group's one stop of the Tab key.
  void placeTabStop();

  QButtonGroup* group_;
  std::vector<QAbstractButton*> segments_;
  Kind kind_ = Kind::choice;
};

}  // namespace orvella
