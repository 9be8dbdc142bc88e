/*
 * Turns a painter path into a window mask by drawing it antialiased into an 8-bit coverage image,
 * then collecting the covered pixels into a region row by row.
 */
#include "platform/desktop/WindowShape.h"

#include <QImage>
#include <QPainter>

namespace orvella::desktop::WindowShape {

QRegion mask(const QPainterPath& outline, QSize size) {
  QImage coverage(size, QImage::Format_Grayscale8);
  // Zero means uncovered, so pixels the path misses never enter the mask.
  coverage.fill(0);
  {
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(outline, Qt::white);
  }
  // One rectangle per run of covered pixels in each row.
  QRegion region;
  for (int y = 0; y < size.height(); ++y) {
    const uchar* row = coverage.constScanLine(y);
    int x = 0;
    while (x < size.width()) {
      while (x < size.width() && row[x] < 128) ++x;
      const int start = x;
      while (x < size.width() && row[x] >= 128) ++x;
      // Coverage of 128 or more counts as covered; a run that ends the row empty (x == start) adds
      // nothing.
      if (x > start) region += QRect(start, y, x - start, 1);
    }
  }
  return region;
}

}  // namespace orvella::desktop::WindowShape
