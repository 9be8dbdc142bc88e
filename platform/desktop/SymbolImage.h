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
// A status icon for a tray whose colours are not known: the symbol in `glyph` ringed by `ring`,
// so that it reads on light and dark trays alike (a light glyph stands out on a dark tray, its
// dark ring on a light one).
QPixmap outlinedPixmap(const QString& name, int size, const QColor& glyph, const QColor& ring);
QIcon outlinedIcon(const QString& name, const QColor& glyph = QColor(0xf5, 0xf5, 0xf5),
                   const QColor& ring = QColor(0x1c, 0x1c, 0x1c));
// The application's own icon (windows, the application menu): the symbol in white on a blue,
// rounded tile.
QPixmap applicationPixmap(const QString& name, int size);
QIcon applicationIcon(const QString& name);

}  // namespace SymbolImage

}  // namespace orvella::desktop
