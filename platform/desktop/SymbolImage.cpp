#include "platform/desktop/SymbolImage.h"

#include <QPainter>
#include <QPainterPath>

namespace orvella::desktop::SymbolImage {
namespace {

// Every symbol is drawn on a 24 x 24 grid and scaled into its box.
void drawVideoBadgeWaveform(QPainter& p, const QColor& c, double weight) {
  QPen pen(c, 1.6 * weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Camera body and lens.
  p.drawRoundedRect(QRectF(2, 6, 13, 11), 2.5, 2.5);
  QPainterPath lens;
  lens.moveTo(15, 10);
  lens.lineTo(20, 7);
  lens.lineTo(20, 16);
  lens.lineTo(15, 13);
  p.drawPath(lens);
  // Waveform badge at the lower right.
  p.setBrush(c);
  p.setPen(Qt::NoPen);
  const double bars[][2] = {{16.5, 2.5}, {18.5, 5}, {20.5, 3.5}, {22.5, 1.5}};
  for (auto& b : bars) p.drawRoundedRect(QRectF(b[0] - 0.6, 20.5 - b[1], 1.2, 2 * b[1] - 0.5), 0.6, 0.6);
}

void drawChevronRight(QPainter& p, const QColor& c, double weight) {
  p.setPen(QPen(c, 2.2 * weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(9, 5);
  path.lineTo(16, 12);
  path.lineTo(9, 19);
  p.drawPath(path);
}

void drawArrowTurnDownRight(QPainter& p, const QColor& c, double weight) {
  p.setPen(QPen(c, 1.8 * weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(6, 4);
  path.lineTo(6, 12);
  path.quadTo(6, 16, 10, 16);
  path.lineTo(19, 16);
  path.moveTo(15, 12);
  path.lineTo(19, 16);
  path.lineTo(15, 20);
  p.drawPath(path);
}

void drawEllipsisCircle(QPainter& p, const QColor& c, double weight) {
  p.setPen(QPen(c, 1.6 * weight));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  for (double x : {7.5, 12.0, 16.5}) p.drawEllipse(QPointF(x, 12), 1.4, 1.4);
}

using Drawer = void (*)(QPainter&, const QColor&, double);

Drawer drawerFor(const QString& name) {
  if (name == QLatin1String("video.badge.waveform")) return drawVideoBadgeWaveform;
  if (name == QLatin1String("chevron.right")) return drawChevronRight;
  if (name == QLatin1String("arrow.turn.down.right")) return drawArrowTurnDownRight;
  if (name == QLatin1String("ellipsis.circle")) return drawEllipsisCircle;
  return nullptr;
}

}  // namespace

bool isKnown(const QString& name) { return drawerFor(name) != nullptr; }

void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, bool semibold) {
  Drawer draw = drawerFor(name);
  if (!draw || box.isEmpty()) return;
  const double side = std::min(box.width(), box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  draw(painter, color, semibold ? 1.25 : 1.0);
  painter.restore();
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
  QPixmap pm(QSize(size, size) * devicePixelRatio);
  pm.setDevicePixelRatio(devicePixelRatio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paint(p, name, QRectF(0, 0, size, size), color);
  return pm;
}

QIcon icon(const QString& name, const QColor& color) {
  QIcon result;
  for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(pixmap(name, size, color));
  return result;
}

}  // namespace orvella::desktop::SymbolImage
