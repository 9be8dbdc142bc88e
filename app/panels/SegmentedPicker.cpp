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
    // One rounded control: the outer segments carry the corners, the chosen one the accent.
    const bool first = i == 0;
    const bool last = i == labels.size() - 1;
    segment->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid palette(mid); background: palette(button);"
                                          " padding: 1px 8px; border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                          " border-top-right-radius: %2px; border-bottom-right-radius: %2px; %3 }"
                                          " QToolButton:checked { background: palette(highlight);"
                                          " color: palette(highlighted-text); }")
                               .arg(first ? 5 : 0)
                               .arg(last ? 5 : 0)
                               .arg(first ? QString() : QStringLiteral("border-left: none;")));
    group_->addButton(segment, i);
    PanelStyle::takeWheelOnlyWhenFocused(segment);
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
