/*
 * Paints the title left-aligned and a pill-shaped switch at the right edge, with a white knob at
 * the left when unchecked and at the right when checked. The switch's size follows the font
 * through trackSize(), which both sizeHint() and paintEvent() use.
 */
#include "app/panels/SwitchToggle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvella {

namespace {
constexpr int kGap = 6;
}

SwitchToggle::SwitchToggle(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  PanelStyle::setControlSize(this, ControlSize::mini);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF SwitchToggle::trackSize() const {
  // The switch scales with the text, as the mini control size scales with it.
  const double h = std::max(12.0, QFontMetricsF(font()).height() * 0.95);
  return {h * 1.75, h};
}

QSize SwitchToggle::sizeHint() const {
  const QFontMetrics fm(font());
  const QSizeF track = trackSize();
  // kGap separates the title from the switch and an empty title adds nothing; the extra 2 leaves
  // one pixel on each side of the track.
  const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + kGap;
  return {textWidth + static_cast<int>(std::ceil(track.width())) + 2,
          std::max(fm.height(), static_cast<int>(std::ceil(track.height()))) + 2};
}

void SwitchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF track = trackSize();
  // The switch is placed from the right edge, so any extra width goes to the title.
  const double textWidth = text().isEmpty() ? 0 : width() - track.width() - 2;
  if (!text().isEmpty()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(0, 0, textWidth - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
  const QRectF box(textWidth + 1, (height() - track.height()) / 2.0, track.width(), track.height());
  QPainterPath shape;
  shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
  const QColor on = desktop::SystemStyle::accent(palette());
  QColor off = desktop::SystemStyle::foreground(palette(), desktop::HierarchyLevel::tertiary);
  p.fillPath(shape, isChecked() ? on : off);
  // The knob is 3 smaller than the track's height and is inset by 1.5 on each side.
  const double knob = box.height() - 3;
  const double x = isChecked() ? box.right() - 1.5 - knob : box.left() + 1.5;
  p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, box.top() + 1.5, knob, knob));
}

}  // namespace orvella
