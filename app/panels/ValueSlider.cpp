/*
 * Maps a range of doubles onto QSlider positions 0 to 1000. syncing_ marks the position change
 * that setValue() itself makes, so the valueChanged handler reports only the user's moves.
 */
#include "app/panels/ValueSlider.h"

#include <algorithm>
#include <cmath>

namespace orvella {

ValueSlider::ValueSlider(double minimum, double maximum, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(maximum) {
  setRange(0, kSteps);
  setSingleStep(kSteps / 100);
  setPageStep(kSteps / 10);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  PanelStyle::takeWheelOnlyWhenFocused(this);
  connect(this, &QSlider::valueChanged, this, [this](int) {
    if (!syncing_) emit edited(value());
  });
}

double ValueSlider::value() const {
  // Example: over -2 to 2, position 750 gives -2 + 4 * 0.75 = 1.
  return minimum_ + (maximum_ - minimum_) * static_cast<double>(QSlider::value()) / kSteps;
}

int ValueSlider::position(double v) const {
  // NaN, or an empty or inverted range, puts the slider at 0; over a range of 0 to 10, a value of
  // 12 clamps to 1000.
  if (std::isnan(v) || maximum_ <= minimum_) return 0;
  const double fraction = std::clamp((v - minimum_) / (maximum_ - minimum_), 0.0, 1.0);
  return static_cast<int>(std::lround(fraction * kSteps));
}

void ValueSlider::setValue(double v) {
  syncing_ = true;
  QSlider::setValue(position(v));
  syncing_ = false;
}

void ValueSlider::setBounds(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
}

}  // namespace orvella
