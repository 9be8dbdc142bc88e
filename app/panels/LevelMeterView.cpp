/*
 * Draws a horizontal level meter and eases its bar and peak marker toward new values. setLevels
 * stores the target decibels. The animation's ticks blend from the fractions shown at its start to
 * the targets' fractions, so paintEvent only ever draws the shown fractions.
 */
#include "app/panels/LevelMeterView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/panels/MeterScale.h"
#include "app/panels/PanelStyle.h"

namespace orvella {

LevelMeterView::LevelMeterView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  animation_.setDuration(80);
  animation_.setEasingCurve(QEasingCurve::Linear);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    // This is a linear blend: going from 0.2 toward 0.5, the tick at t = 0.5 gives 0.35. The
    // targets are re-read on each tick, so a peak set during the animation is still reached by its
    // end.
    shownLevel_ = fromLevel_ + (MeterScale::fraction(levelDB_) - fromLevel_) * t;
    shownPeak_ = fromPeak_ + (MeterScale::fraction(peakDB_) - fromPeak_) * t;
    update();
  });
}

void LevelMeterView::setLevels(float levelDB, float peakDB) {
  const bool levelChanged = levelDB != levelDB_;
  levelDB_ = levelDB;
  peakDB_ = peakDB;
  // Only a changed level on a visible meter starts an animation. Otherwise the values jump at
  // once, unless an animation is already running, which carries them to the new targets.
  if (levelChanged && isVisible()) {
    fromLevel_ = shownLevel_;
    fromPeak_ = shownPeak_;
    animation_.stop();
    animation_.start();
  } else if (animation_.state() != QAbstractAnimation::Running) {
    shownLevel_ = MeterScale::fraction(levelDB_);
    shownPeak_ = MeterScale::fraction(peakDB_);
    update();
  }
}

double LevelMeterView::levelBarWidth(double width, float levelDB) { return width * MeterScale::fraction(levelDB); }
// Subtracting 1 centres the 2-wide marker on the peak's position, the same way paintEvent draws
// it.
double LevelMeterView::peakMarkerX(double width, float peakDB) { return width * MeterScale::fraction(peakDB) - 1; }

void LevelMeterView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  QPainterPath track;
  track.addRoundedRect(QRectF(0, 0, w, h), 3, 3);
  p.fillPath(track, desktop::SystemStyle::foreground(palette(), desktop::HierarchyLevel::quaternary));

  const double barWidth = w * shownLevel_;
  if (barWidth > 0) {
    QLinearGradient gradient(QPointF(0, 0), QPointF(barWidth, 0));
    const QColor green = PanelStyle::fillColor(Tint::green, palette());
    gradient.setColorAt(0.0, green);
    // The stops are relative to the bar, not the track, so even a short bar runs from green to
    // red.
    gradient.setColorAt(1.0 / 3.0, green);
    gradient.setColorAt(2.0 / 3.0, PanelStyle::fillColor(Tint::yellow, palette()));
    gradient.setColorAt(1.0, PanelStyle::fillColor(Tint::red, palette()));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, barWidth, h), 3, 3);
    p.fillPath(bar, gradient);
  }
  p.fillRect(QRectF(w * shownPeak_ - 1, 0, 2, h), PanelStyle::color(Tint::primary, palette()));
}

}  // namespace orvella
