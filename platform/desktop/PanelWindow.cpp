#include "platform/desktop/PanelWindow.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/desktop/WindowShape.h"

namespace orvella::desktop {

namespace {

QPainterPath panelOutline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), PanelWindow::kCornerRadius, PanelWindow::kCornerRadius);
  return path;
}

}  // namespace

PanelWindow::PanelWindow(bool windowMode) : windowMode_(windowMode) {
  if (windowMode_) {
    setWindowFlags(Qt::Window);
    setAutoFillBackground(true);
  } else {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

PanelWindow::~PanelWindow() {
  if (recheck_) recheck_->cancel();
}

void PanelWindow::setContent(QWidget* content) {
  if (content_ == content) return;
  delete content_.data();
  content_ = content;
  if (content) {
    layout()->addWidget(content);
    adjustSize();
  }
}

qint64 PanelWindow::msSinceDeactivationClose() const {
  return deactivationClose_.isValid() ? deactivationClose_.elapsed() : -1;
}

void PanelWindow::setShapeMasked(bool masked) {
  masked = masked && !windowMode_;
  if (masked == shapeMasked_) return;
  shapeMasked_ = masked;
  applyShape();
  update();
}

void PanelWindow::applyShape() {
  if (shapeMasked_) {
    setMask(WindowShape::mask(panelOutline(QRectF(rect())), size()));
  } else {
    clearMask();
  }
}

void PanelWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shownAt_ = rt::now();
  activatedSinceShown_ = false;
  emit shown();
}

void PanelWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (recheck_) recheck_->cancel();
  recheck_.reset();
  emit hidden();
}

void PanelWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (shapeMasked_) applyShape();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool PanelWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    active_ = true;
    if (isVisible()) activatedSinceShown_ = true;
  } else if (event->type() == QEvent::WindowDeactivate) {
    active_ = false;
    if (isVisible() && !windowMode_) activationLost();
  }
  return QWidget::event(event);
}

void PanelWindow::activationLost() {
  // Not yet activated: the window manager has not finished showing the panel.
  if (!activatedSinceShown_) return;
  const double shownFor = rt::secondsBetween(shownAt_, rt::now());
  if (shownFor < kSettleSeconds) {
    // Too early to tell a click elsewhere from the window manager's shuffle: look again later.
    if (recheck_) recheck_->cancel();
    QPointer<PanelWindow> self(this);
    recheck_ = std::make_shared<rt::WorkItem>([self] {
      if (self && self->isVisible() && !self->active_) self->activationLost();
    });
    rt::DispatchQueue::main().asyncAfter(rt::seconds(kSettleSeconds - shownFor), recheck_);
    return;
  }
  // A click elsewhere closed the panel. The click may be on the status item itself; the item then
  // must not open the panel again at once (see msSinceDeactivationClose()).
  deactivationClose_.start();
  hide();
}

void PanelWindow::paintEvent(QPaintEvent*) {
  if (windowMode_) return;  // the window's own background
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = panelOutline(QRectF(rect()));
  // Masked, the corners are cut by the mask: fill the whole rectangle so that no half-covered
  // edge pixel blends with the black behind it.
  if (shapeMasked_) p.fillRect(rect(), palette().window());
  p.fillPath(path, palette().window());
  p.setPen(QPen(palette().mid().color(), 1));
  p.drawPath(path);
}

}  // namespace orvella::desktop
