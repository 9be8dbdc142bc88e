/*
 * Paints a rounded track and an accent bar whose width is shown_ times the widget width.
 * setValue() animates shown_ from its current value to the clamped new value over 50 ms, and each
 * animation step stores shown_ and schedules a repaint.
 */
#include "app/panels/SmoothProgressBar.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/desktop/SystemStyle.h"

namespace orvella {

SmoothProgressBar::SmoothProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  animation_.setDuration(50);
  animation_.setEasingCurve(QEasingCurve::Linear);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    update();
  });
}

double SmoothProgressBar::fraction(double value) {
  // Negative, zero and NaN values all give 0; for example, 1.7 gives 1 and 0.4 stays 0.4.
  if (!(value > 0)) return 0;
  return value > 1 ? 1 : value;
}

void SmoothProgressBar::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  animation_.stop();
  if (isVisible()) {
    // Starting from shown_ lets a change that arrives mid-slide continue from the width already
    // drawn; a hidden bar jumps straight to its value instead.
    animation_.setStartValue(shown_);
    animation_.setEndValue(fraction(value));
    animation_.start();
  } else {
    shown_ = fraction(value);
  }
}

void SmoothProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), 3, 3);
  p.fillPath(track, desktop::SystemStyle::foreground(palette(), desktop::HierarchyLevel::quaternary));
  const double w = width() * shown_;
  if (w <= 0) return;
  QPainterPath bar;
  bar.addRoundedRect(QRectF(0, 0, w, height()), 3, 3);
  p.fillPath(bar, desktop::SystemStyle::accent(palette()));
}

}  // namespace orvella
