/*
 * Draws an eight-spoke spinner in a fixed square. A looping QVariantAnimation sweeps an angle from
 * 0 to 360 once a second, and each value it produces repaints the widget. Showing the widget
 * starts the animation and hiding it stops it. paintEvent turns the angle into a leading spoke and
 * fades the other spokes by how far they trail behind it.
 */
#include "app/panels/ProgressSpinner.h"

#include <QPainter>

#include <algorithm>

namespace orvella {

ProgressSpinner::ProgressSpinner(ControlSize size, QWidget* parent) : QWidget(parent) {
  // Mini is 12, small is 16, and any other size is 20.
  const int side = size == ControlSize::mini ? 12 : size == ControlSize::small ? 16 : 20;
  setFixedSize(side, side);
  animation_.setStartValue(0.0);
  animation_.setEndValue(360.0);
  animation_.setDuration(1000);
  // A loop count of -1 repeats until hideEvent stops it.
  animation_.setLoopCount(-1);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
}

void ProgressSpinner::showEvent(QShowEvent*) { animation_.start(); }
void ProgressSpinner::hideEvent(QHideEvent*) { animation_.stop(); }

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(rect()).center();
  const double outer = width() / 2.0 - 0.5;
  const double inner = outer * 0.45;
  constexpr int kSpokes = 8;
  QColor color = palette().color(QPalette::WindowText);
  for (int i = 0; i < kSpokes; ++i) {
    // Spokes fade behind the leading one as it turns.
    const int step = static_cast<int>(angle_ / (360.0 / kSpokes));
    // With angle 100, step is 2. Spoke 2 has age 0 and alpha 1. Spoke 3 has age ((2-3)%8+8)%8 = 7
    // and alpha 0.3. The added 8 keeps the age in 0..7 when % gives a negative result.
    const int age = ((step - i) % kSpokes + kSpokes) % kSpokes;
    color.setAlphaF(static_cast<float>(1.0 - 0.8 * age / kSpokes));
    p.save();
    p.translate(c);
    p.rotate(i * 360.0 / kSpokes);
    // The pen is a tenth of the side but never thinner than 1.2; a 20-point spinner draws 2-point
    // spokes.
    p.setPen(QPen(color, std::max(1.2, width() / 10.0), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
    p.restore();
  }
}

}  // namespace orvella
