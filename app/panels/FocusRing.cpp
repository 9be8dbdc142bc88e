#include "app/panels/FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QWidget>

#include <cmath>

#include "platform/desktop/SystemStyle.h"

namespace orvella {

namespace {

constexpr double kCornerRadius = 4;
// The ring aims above the minimum, so that it still stands 3:1 on the cards' faint fills.
constexpr double kContrastMargin = 0.6;

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
  auto channel = [](double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: return true;
    default: return false;
  }
}

}  // namespace

class FocusRing::Ring final : public QWidget {
 public:
  explicit Ring(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = kWidth / 2.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius, kCornerRadius);
    p.setPen(QPen(FocusRing::color(palette()), kWidth));
    p.drawPath(path);
  }
};

FocusRing::FocusRing(QWidget* root) : QObject(root), root_(root) { qApp->installEventFilter(this); }

FocusRing::~FocusRing() {
  qApp->removeEventFilter(this);
  unwatch();
  delete ring_.data();
}

QColor FocusRing::color(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  const bool darkWindow = luminance(window) < 0.18;
  QColor ring = desktop::SystemStyle::accent(palette);
  // Away from the window colour, a tenth at a time: lighter on a dark window, darker on a light one.
  for (int i = 0; i < 60 && contrast(ring, window) < kMinimumContrast + kContrastMargin; ++i) {
    ring = darkWindow ? ring.lighter(110) : ring.darker(110);
    if (darkWindow && ring.value() == 255) ring.setHsv(ring.hue(), std::max(0, ring.saturation() - 20), 255);
  }
  return ring;
}

QWidget* FocusRing::markedControl() const { return ring_ && ring_->isVisible() ? control_.data() : nullptr; }

QRect FocusRing::ringArea() const {
  if (!markedControl()) return {};
  return {ring_->parentWidget()->mapTo(root_, ring_->pos()), ring_->size()};
}

void FocusRing::unwatch() {
  for (const QPointer<QWidget>& w : watched_) {
    if (w) w->removeEventFilter(this);
  }
  watched_.clear();
}

void FocusRing::follow(QWidget* control) {
  unwatch();
  control_ = control;
  if (!control) {
    place();
    return;
  }
  // Over the control inside the scroll column that holds it (so that it scrolls with it), else
  // inside the root.
  QWidget* host = root_;
  for (QWidget* w = control->parentWidget(); w && w != root_; w = w->parentWidget()) {
    QWidget* viewport = w->parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    if (area && area->widget() == w) {
      host = w;
      break;
    }
  }
  if (!ring_) ring_ = new Ring(host);
  if (ring_->parentWidget() != host) ring_->setParent(host);
  // The control and its ancestors inside the host: when one moves, resizes, shows or hides, so
  // does the ring.
  for (QWidget* w = control; w && w != host; w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_.emplace_back(w);
  }
  place();
}

void FocusRing::place() {
  if (!ring_) return;
  if (!control_ || !keyboard_ || !control_->isVisible()) {
    ring_->hide();
    return;
  }
  QWidget* host = ring_->parentWidget();
  const int outset = kWidth + kGap;
  const QRect around =
      QRect(control_->mapTo(host, QPoint(0, 0)), control_->size()).adjusted(-outset, -outset, outset, outset);
  ring_->setGeometry(around);
  ring_->raise();
  ring_->show();
  ring_->update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      for (const QPointer<QWidget>& w : watched_) {
        if (w == watched) {
          place();
          break;
        }
      }
      return false;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
      break;
    default: return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget == ring_) return false;
  // A key pressed while nothing inside the root has the focus goes to the window that holds it.
  const bool atWindow = event->type() == QEvent::KeyPress && widget == root_->window();
  if (widget != root_ && !root_->isAncestorOf(widget) && !atWindow) return false;
  switch (event->type()) {
    case QEvent::FocusIn: {
      // Tab and Shift+Tab have turned the ring on at their key press already: a focus that moves
      // "by Tab" without one is Qt's own move off a control that hid, which is no keyboard use.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::ShortcutFocusReason) {
        keyboard_ = true;
      } else if (reason == Qt::MouseFocusReason) {
        keyboard_ = false;
      }
      follow(widget);
      break;
    }
    case QEvent::FocusOut:
      if (widget == control_) follow(nullptr);
      break;
    case QEvent::KeyPress:
      if (!keyboard_ && isNavigationKey(static_cast<QKeyEvent*>(event)->key())) {
        keyboard_ = true;
        place();
      }
      break;
    case QEvent::MouseButtonPress:
      if (keyboard_) {
        keyboard_ = false;
        place();
      }
      break;
    default: break;
  }
  return false;
}

}  // namespace orvella
