/*
 * Draws a fixed set of named symbols with QPainter, each traced on a 24 x 24 grid and scaled into
 * a square inside the caller's box. A name outside the set draws nothing. paint() is the core, and
 * the other functions build on it. pixmap() and icon() make transparent images at several sizes.
 * The outlined variants surround the glyph with a ring of another colour. The application variants
 * put the symbol in white on a rounded gradient tile. A weight factor multiplies the stroke widths
 * for a semibold look.
 */
#include "platform/desktop/SymbolImage.h"

#include <QPainter>
#include <QPainterPath>

#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace orvella::desktop::SymbolImage {
namespace {

// Every symbol is drawn on a 24 x 24 grid and scaled into its box.

QPen strokePen(const QColor& c, double width) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Round-capped lines of the width, nothing filled.
void outline(QPainter& p, const QColor& c, double width) {
  // No brush, so closed shapes such as rounded rectangles and circles stay hollow.
  p.setPen(strokePen(c, width));
  p.setBrush(Qt::NoBrush);
}

// Filled in the colour, no outline.
void solid(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
}

// Straight lines through the points in order, left open.
QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  // The list must not be empty, since its first point is read unchecked; every caller here passes
  // at least three points.
  path.moveTo(*points.begin());
  for (auto it = points.begin() + 1; it != points.end(); ++it) path.lineTo(*it);
  return path;
}

void drawVideoBadgeWaveform(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  // Camera body and lens.
  p.drawRoundedRect(QRectF(2, 6, 13, 11), 2.5, 2.5);
  p.drawPath(polyline({{15, 10}, {20, 7}, {20, 16}, {15, 13}}));
  // Waveform badge at the lower right.
  solid(p, c);
  const double bars[][2] = {{16.5, 2.5}, {18.5, 5}, {20.5, 3.5}, {22.5, 1.5}};
  // Each pair is a bar's x centre and half-height. For example, {16.5, 2.5} gives a 1.2-wide
  // rectangle at (15.9, 18) that is 4.5 tall.
  for (auto& b : bars) p.drawRoundedRect(QRectF(b[0] - 0.6, 20.5 - b[1], 1.2, 2 * b[1] - 0.5), 0.6, 0.6);
}

void drawChevronRight(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 2.2 * weight);
  p.drawPath(polyline({{9, 5}, {16, 12}, {9, 19}}));
}

void drawArrowTurnDownRight(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.8 * weight);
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
  solid(p, c);
  for (double x : {7.5, 12.0, 16.5}) p.drawEllipse(QPointF(x, 12), 1.4, 1.4);
}

void drawCheckmark(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 2.4 * weight);
  p.drawPath(polyline({{4.5, 12.5}, {9.5, 18}, {19.5, 5.5}}));
}

QPainterPath trianglePath() {
  // Shared by the outlined triangle and the filled one, so both have the same outline.
  QPainterPath path = polyline({{12, 3}, {22, 20.5}, {2, 20.5}});
  path.closeSubpath();
  return path;
}

void drawExclamationTriangle(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.7 * weight);
  p.drawPath(trianglePath());
  p.setPen(strokePen(c, 2.0 * weight));
  p.drawLine(QPointF(12, 9), QPointF(12, 14));
  solid(p, c);
  p.drawEllipse(QPointF(12, 17.3), 1.2, 1.2);
}

// The weight is ignored; the fill variant always strokes at 1.5.
void drawExclamationTriangleFill(QPainter& p, const QColor& c, double) {
  // The mark is cut out of the filled triangle.
  QPainterPath shape = trianglePath();
  QPainterPath mark;
  mark.addRoundedRect(QRectF(11, 8.5, 2, 6.5), 1, 1);
  mark.addEllipse(QPointF(12, 17.3), 1.25, 1.25);
  p.setPen(strokePen(c, 1.5));
  p.setBrush(c);
  // Subtracting leaves the mark as holes that the fill does not cover. The 1.5 pen also traces the
  // edges of those holes, rounding the triangle's corners as well.
  p.drawPath(shape.subtracted(mark));
}

void drawRectangleStack(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  p.drawRoundedRect(QRectF(3, 9.5, 18, 11.5), 2.5, 2.5);
  p.drawLine(QPointF(5, 6.5), QPointF(19, 6.5));
  p.drawLine(QPointF(7.5, 3.5), QPointF(16.5, 3.5));
}

void drawMic(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.7 * weight);
  p.drawRoundedRect(QRectF(8.5, 2.5, 7, 12.5), 3.5, 3.5);
  QPainterPath cup;
  cup.moveTo(5.5, 11);
  cup.cubicTo(5.5, 20, 18.5, 20, 18.5, 11);
  p.drawPath(cup);
  p.drawLine(QPointF(12, 18), QPointF(12, 21.5));
}

void drawEar(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.7 * weight);
  QPainterPath outer;
  outer.moveTo(7, 9);
  outer.cubicTo(7, 2, 19, 2, 19, 9.5);
  outer.cubicTo(19, 14, 14.5, 14.5, 14, 18);
  outer.cubicTo(13.5, 21.5, 8.5, 22, 8, 18.5);
  p.drawPath(outer);
  QPainterPath inner;
  inner.moveTo(10.5, 9.5);
  inner.cubicTo(10.5, 5.5, 15.5, 5.5, 15.5, 9.5);
  inner.cubicTo(15.5, 11.5, 13, 11.5, 13, 13.5);
  p.drawPath(inner);
}

// The weight is ignored; the round-joined stroke softens the triangle's corners.
void drawPlayFill(QPainter& p, const QColor& c, double) {
  QPainterPath path = polyline({{7, 4}, {20, 12}, {7, 20}});
  path.closeSubpath();
  p.setPen(strokePen(c, 1.5));
  p.setBrush(c);
  p.drawPath(path);
}

void drawStopFill(QPainter& p, const QColor& c, double) {
  solid(p, c);
  p.drawRoundedRect(QRectF(5, 5, 14, 14), 2.5, 2.5);
}

void drawArrowDownCircle(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
  QPainterPath arrow;
  arrow.moveTo(12, 7);
  arrow.lineTo(12, 16.5);
  arrow.moveTo(8, 12.5);
  arrow.lineTo(12, 16.5);
  arrow.lineTo(16, 12.5);
  p.drawPath(arrow);
}

void drawMoonZzz(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  QPainterPath disc;
  disc.addEllipse(QPointF(10, 14), 8, 8);
  QPainterPath bite;
  bite.addEllipse(QPointF(15, 10), 6.5, 6.5);
  // The bite disc overlaps the upper right of the larger disc, so the difference is a crescent,
  // drawn as an outline.
  p.drawPath(disc.subtracted(bite));
  p.drawPath(polyline({{15.5, 2.5}, {20.5, 2.5}, {15.5, 8}, {20.5, 8}}));
}

void drawVideo(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  p.drawRoundedRect(QRectF(2, 6.5, 13.5, 11), 2.5, 2.5);
  p.drawPath(polyline({{15.5, 10.5}, {21.5, 7}, {21.5, 17}, {15.5, 13.5}}));
}

void drawArrowClockwiseCircle(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
  // An arc turning clockwise, open at the top right, its head at the top pointing right.
  const QRectF arcBox(6.5, 6.5, 11, 11);
  QPainterPath arc;
  // Qt measures angles counter-clockwise from three o'clock. Starting at 85° and sweeping 290°
  // ends at 375°, which is 15°, so the gap spans 15° to 85° at the top right.
  arc.arcMoveTo(arcBox, 85);
  arc.arcTo(arcBox, 85, 290);
  p.drawPath(arc);
  // The head's tip at (12.9, 7.0) sits just past the arc's 85° end, which lies near (12.5, 6.5).
  p.drawPath(polyline({{10.6, 4.6}, {12.9, 7.0}, {10.6, 9.4}}));
}

void drawHourglass(QPainter& p, const QColor& c, double weight) {
  outline(p, c, 1.6 * weight);
  p.drawLine(QPointF(5.5, 3), QPointF(18.5, 3));
  p.drawLine(QPointF(5.5, 21), QPointF(18.5, 21));
  QPainterPath glass;
  glass.moveTo(7, 3);
  glass.cubicTo(7, 9, 11, 10, 11, 12);
  glass.cubicTo(11, 14, 7, 15, 7, 21);
  glass.moveTo(17, 3);
  glass.cubicTo(17, 9, 13, 10, 13, 12);
  glass.cubicTo(13, 14, 17, 15, 17, 21);
  p.drawPath(glass);
  // Sand settled in the lower bulb.
  QPainterPath sand = polyline({{8.5, 19.5}, {15.5, 19.5}, {12, 16}});
  sand.closeSubpath();
  solid(p, c);
  p.drawPath(sand);
}

void drawDotRadiowaves(QPainter& p, const QColor& c, double weight) {
  solid(p, c);
  p.drawEllipse(QPointF(12, 12), 2.2, 2.2);
  outline(p, c, 1.6 * weight);
  // Two waves on each side of the dot.
  for (double r : {5.5, 9.5}) {
    // Each radius gets a right arc from -45° to 45° and a left arc from 135° to 225°, both centred
    // on the dot.
    const QRectF box(12 - r, 12 - r, 2 * r, 2 * r);
    QPainterPath right;
    right.arcMoveTo(box, -45);
    right.arcTo(box, -45, 90);
    QPainterPath left;
    left.arcMoveTo(box, 135);
    left.arcTo(box, 135, 90);
    p.drawPath(right);
    p.drawPath(left);
  }
}

using Drawer = void (*)(QPainter&, const QColor&, double);

// Names must match exactly, and the first match wins. isKnown relies on the nullptr returned for
// any other name.
Drawer drawerFor(const QString& name) {
  if (name == QLatin1String("video.badge.waveform")) return drawVideoBadgeWaveform;
  if (name == QLatin1String("chevron.right")) return drawChevronRight;
  if (name == QLatin1String("arrow.turn.down.right")) return drawArrowTurnDownRight;
  if (name == QLatin1String("ellipsis.circle")) return drawEllipsisCircle;
  if (name == QLatin1String("checkmark")) return drawCheckmark;
  if (name == QLatin1String("exclamationmark.triangle")) return drawExclamationTriangle;
  if (name == QLatin1String("exclamationmark.triangle.fill")) return drawExclamationTriangleFill;
  if (name == QLatin1String("rectangle.stack")) return drawRectangleStack;
  if (name == QLatin1String("mic")) return drawMic;
  if (name == QLatin1String("ear")) return drawEar;
  if (name == QLatin1String("play.fill")) return drawPlayFill;
  if (name == QLatin1String("stop.fill")) return drawStopFill;
  if (name == QLatin1String("arrow.down.circle")) return drawArrowDownCircle;
  if (name == QLatin1String("moon.zzz")) return drawMoonZzz;
  if (name == QLatin1String("video")) return drawVideo;
  if (name == QLatin1String("arrow.clockwise.circle")) return drawArrowClockwiseCircle;
  if (name == QLatin1String("hourglass")) return drawHourglass;
  if (name == QLatin1String("dot.radiowaves.left.and.right")) return drawDotRadiowaves;
  return nullptr;
}

}  // namespace

bool isKnown(const QString& name) { return drawerFor(name) != nullptr; }

void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, bool semibold) {
  Drawer draw = drawerFor(name);
  // Unknown names and empty boxes leave the painter untouched.
  if (!draw || box.isEmpty()) return;
  // The symbol stays square, centred on the shorter side. For example, a 40 x 20 box gives side
  // 20, a shift to (10, 0) and a scale of 20/24.
  const double side = std::min(box.width(), box.height());
  // Saving and restoring returns the caller's pen, brush, hints and transform unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  // Semibold multiplies the stroke widths by 1.25; symbols that ignore the weight look the same
  // either way.
  draw(painter, color, semibold ? 1.25 : 1.0);
  painter.restore();
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
  // Allocated in device pixels but painted in logical units. For example, size 16 at ratio 2 makes
  // a 32 x 32 image whose box is 16 x 16.
  QPixmap pm(QSize(size, size) * devicePixelRatio);
  pm.setDevicePixelRatio(devicePixelRatio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paint(p, name, QRectF(0, 0, size, size), color);
  return pm;
}

QIcon icon(const QString& name, const QColor& color) {
  QIcon result;
  // One image per listed size, so the icon can offer the size nearest to what is asked.
  for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(pixmap(name, size, color));
  return result;
}

QPixmap outlinedPixmap(const QString& name, int size, const QColor& glyph, const QColor& ring) {
  // The ring is the symbol drawn in the ring's colour around its own outline; the glyph on top.
  const double r = std::max(1.0, size / 16.0);
  const double inner = size - 2 * r;
  // Plain pixels with no device-pixel ratio, unlike pixmap().
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  const QRectF box(r, r, inner, inner);
  // Sixteen copies offset by r at 22.5° steps merge into a band r wide around the glyph's outline.
  // The glyph drawn last covers their middle.
  for (int i = 0; i < 16; ++i) {
    const double a = i * 3.14159265358979 / 8;
    paint(p, name, box.translated(r * std::cos(a), r * std::sin(a)), ring, true);
  }
  paint(p, name, box, glyph, true);
  return pm;
}

QIcon outlinedIcon(const QString& name, const QColor& glyph, const QColor& ring) {
  QIcon result;
  for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(outlinedPixmap(name, size, glyph, ring));
  return result;
}

QPixmap applicationPixmap(const QString& name, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The tile is inset 4% on every side. For example, size 64 gives a tile at 2.56 that is 58.88
  // wide, with a corner radius of 14.08.
  const QRectF tile(size * 0.04, size * 0.04, size * 0.92, size * 0.92);
  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0, QColor(0x3d, 0x8b, 0xfd));
  fill.setColorAt(1, QColor(0x1f, 0x5f, 0xd6));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(tile, size * 0.22, size * 0.22);
  const double inset = size * 0.2;
  // A further 20% of the size is inset on each side of the tile. At size 64 that is 12.8, leaving
  // a 33.28-wide box for the white semibold symbol.
  paint(p, name, tile.adjusted(inset, inset, -inset, -inset), Qt::white, true);
  return pm;
}

QIcon applicationIcon(const QString& name) {
  QIcon result;
  // Goes up to 256 so that large launcher and window-switcher views have an image to use.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) result.addPixmap(applicationPixmap(name, size));
  return result;
}

}  // namespace orvella::desktop::SymbolImage
