#pragma once
// The named symbols the interface uses ("video.badge.waveform", "chevron.right",
// "arrow.turn.down.right", "ellipsis.circle", and the panels' status and control symbols such as
// "checkmark", "exclamationmark.triangle", "mic", "play.fill"), drawn here as vector paths since the desktop has
// no symbol font of that name. An unknown name draws nothing. Main (GUI) thread only.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace orvella::desktop {

namespace SymbolImage {

bool isKnown(const QString& name);
// Draws the symbol into `box` (kept square, centred) with `color`, stroke weight scaled to the box.
void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, bool semibold = false);
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// A template-style icon: drawn in the palette's text colour at the sizes trays and buttons ask for.
QIcon icon(const QString& name, const QColor& color);

}  // namespace SymbolImage

}  // namespace orvella::desktop
