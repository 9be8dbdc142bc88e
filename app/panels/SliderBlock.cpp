#include "app/panels/SliderBlock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/panels/PanelStyle.h"
#include "app/panels/ValueSlider.h"

namespace orvella {

SliderBlock::SliderBlock(const QString& title, double minimum, double maximum, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  title_ = PanelStyle::text(title, desktop::TextStyle::caption, /*secondary=*/false, this);
  // The desktop's interface fonts draw every digit at one width, so values do not jitter.
  value_ = PanelStyle::text(QString(), desktop::TextStyle::caption, /*secondary=*/true, this);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(title_);
  row->addStretch(1);
  row->addWidget(value_);
  column->addLayout(row);
  slider_ = new ValueSlider(minimum, maximum, this);
  PanelStyle::setControlSize(slider_, ControlSize::mini);
  column->addWidget(slider_);
  connect(slider_, &ValueSlider::edited, this, &SliderBlock::edited);
  // Screen readers name the slider by its title and read its value as shown.
  slider_->setAccessibleName(title);
}

void SliderBlock::setValue(double value, const QString& valueText) {
  slider_->setValue(value);
  value_->setText(valueText);
  if (slider_->accessibleDescription() != valueText) slider_->setAccessibleDescription(valueText);
}

void SliderBlock::setTitle(const QString& title) {
  title_->setText(title);
  slider_->setAccessibleName(title);
}

}  // namespace orvella
