#pragma once
// Window shapes for desktops without a compositing manager. There a window's transparent pixels
// show black, so a window drawn as a rounded panel or a bubble cuts its outline out with a mask
// (the X shape extension); with a compositor the transparency itself gives the shape.
#include <QPainterPath>
#include <QRegion>
#include <QSize>

namespace orvella::desktop::WindowShape {

// The pixels of `size` that `outline` covers by at least half, as a window mask.
QRegion mask(const QPainterPath& outline, QSize size);

}  // namespace orvella::desktop::WindowShape
