#include "app/panels/SegmentedPicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace orvella {

SegmentedPicker::SegmentedPicker(const QStringList& labels, ControlSize size, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(true);
  for (int i = 0; i < labels.size(); ++i) {
    auto* segment = new QToolButton(this);
    segment->setText(labels[i]);
    segment->setCheckable(true);
    segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PanelStyle::setControlSize(segment, size);
    group_->addButton(segment, i);
    row->addWidget(segment);
    segments_.push_back(segment);
  }
  connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::selected);
}

int SegmentedPicker::currentIndex() const { return group_->checkedId(); }

void SegmentedPicker::setCurrentIndex(int index) {
  if (index >= 0 && index < count()) {
    segments_[static_cast<size_t>(index)]->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; lift that for a moment to show no choice.
  group_->setExclusive(false);
  for (QAbstractButton* segment : segments_) segment->setChecked(false);
  group_->setExclusive(true);
}

QAbstractButton* SegmentedPicker::segment(int index) const {
  return index >= 0 && index < count() ? segments_[static_cast<size_t>(index)] : nullptr;
}

}  // namespace orvella
