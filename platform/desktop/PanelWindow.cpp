#include "platform/desktop/PanelWindow.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvella::desktop {

PanelWindow::PanelWindow() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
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

void PanelWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  emit shown();
}

void PanelWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit hidden();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool PanelWindow::event(QEvent* event) {
  // A click elsewhere closes the panel. The click that did it may be on the status item itself;
  // the item then must not open the panel again at once (see msSinceDeactivationClose()).
  if (event->type() == QEvent::WindowDeactivate && isVisible()) {
    deactivationClose_.start();
    hide();
  }
  return QWidget::event(event);
}

void PanelWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, palette().window());
  p.setPen(QPen(palette().mid().color(), 1));
  p.drawPath(path);
}

}  // namespace orvella::desktop
