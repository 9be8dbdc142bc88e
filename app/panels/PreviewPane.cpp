#include "app/panels/PreviewPane.h"

#include <QPainter>
#include <QPalette>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/panels/StatusLabel.h"
#include "app/video/VideoPipeline.h"

namespace orvella {

namespace {

constexpr double kPreviewCorner = 8;

// Wraps the picture's pixels without copying them; the image keeps its own reference.
QImage wrap(const PreviewImage& picture) {
  auto* owner = new PreviewImage(picture);
  return QImage(
      owner->bytes(), owner->width(), owner->height(), static_cast<qsizetype>(owner->bytesPerRow()),
      QImage::Format_RGB32, [](void* info) { delete static_cast<PreviewImage*>(info); }, owner);
}

}  // namespace

PreviewPane::PreviewPane(VideoPipeline& pipeline, bool mirrored, QWidget* parent)
    : QWidget(parent), pipeline_(pipeline), mirrored_(mirrored) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The secondary style is a shade of the foreground: over the black box it must be a light one.
  QPalette onBlack = palette();
  onBlack.setColor(QPalette::WindowText, Qt::white);
  setPalette(onBlack);
  auto* centre = new QVBoxLayout(this);
  waiting_ = new StatusLabel(QStringLiteral("video"), tr("Waiting for camera…"), Tint::secondary,
                             desktop::TextStyle::caption, QFont::Normal, this);
  waiting_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  centre->addWidget(waiting_, 0, Qt::AlignCenter);

  QPointer<PreviewPane> pane(this);
  pipeline_.setPreviewImageChanged([pane] {
    if (pane) pane->refresh();
  });
  refresh();
}

void PreviewPane::setMirrored(bool mirrored) {
  if (mirrored == mirrored_) return;
  mirrored_ = mirrored;
  update();
}

void PreviewPane::refresh() {
  image_ = pipeline_.previewImage();
  waiting_->setVisible(image_.isNull());
  update();
}

void PreviewPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), kPreviewCorner, kPreviewCorner);
  p.setClipPath(box);
  p.fillPath(box, Qt::black);
  if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0) return;

  // Fill: the larger of the two scales, the picture centred and cut at the box's edges.
  const double scale = std::max(width() / static_cast<double>(image_.width()), height() / static_cast<double>(image_.height()));
  const QSizeF size(image_.width() * scale, image_.height() * scale);
  const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  if (mirrored_) {
    p.translate(width() / 2.0, 0);
    p.scale(-1, 1);
    p.translate(-width() / 2.0, 0);
  }
  p.drawImage(target, wrap(image_));
}

}  // namespace orvella
