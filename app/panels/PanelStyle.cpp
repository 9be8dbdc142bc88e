/*
 * Styling helpers the panels apply to their widgets: tint colours chosen for a palette's light or
 * dark appearance, label and divider factories, a scrolling column, a dimmed state, wheel and
 * focus routing, and number formats. The tint functions feed setTint and the labels that text and
 * caption make. setDimmed pairs an opacity effect with a palette override, and opacity() reads
 * that effect back. One WheelGuard, made on first use, serves every control passed to
 * takeWheelOnlyWhenFocused.
 */
#include "app/panels/PanelStyle.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QWheelEvent>
#include <QPalette>
#include <QScrollArea>

#include <cmath>
#include <limits>

namespace orvella {

namespace PanelStyle {

namespace {

// Hands a wheel turned over an unfocused control to the scroll area around it.
class WheelGuard final : public QObject {
 public:
  // Returning false leaves the event to the control: any event that is not a wheel turn, and any
  // wheel turn while the control has focus. Only takeWheelOnlyWhenFocused installs this filter, so
  // the watched object is a widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* control = static_cast<QWidget*>(watched);
    if (control->hasFocus()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Walks up to the nearest enclosing scroll area, sends its viewport a copy of the event mapped
    // into viewport coordinates, and returns true so the control never sees the original.
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(w);
      if (!area) continue;
      QWidget* viewport = area->viewport();
      QWheelEvent scroll(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                         wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                         wheel->phase(), wheel->inverted(), wheel->source());
      QCoreApplication::sendEvent(viewport, &scroll);
      return true;
    }
    // No column around it: the wheel goes on to the parents untouched.
    event->ignore();
    return true;
  }
};

}  // namespace

QColor color(Tint tint, const QPalette& palette) {
  // The dark check picks the lighter shade of each status tint; primary and secondary come from
  // the system's hierarchy levels instead.
  const bool dark = desktop::SystemStyle::isDark(palette);
  switch (tint) {
    case Tint::primary: return desktop::SystemStyle::foreground(palette, desktop::HierarchyLevel::primary);
    case Tint::secondary: return desktop::SystemStyle::foreground(palette, desktop::HierarchyLevel::secondary);
    case Tint::orange: return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0x93, 0x40, 0x00);
    case Tint::red: return dark ? QColor(0xff, 0x7b, 0x72) : QColor(0xa8, 0x22, 0x19);
    case Tint::green: return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x11, 0x63, 0x29);
    case Tint::yellow: return dark ? QColor(0xff, 0xd6, 0x0a) : QColor(0x6e, 0x52, 0x00);
  }
  return {};
}

QColor fillColor(Tint tint, const QPalette& palette) {
  // The system's named colours as the desktop's light appearance draws them.
  switch (tint) {
    case Tint::orange: return QColor(255, 149, 0);
    case Tint::red: return QColor(255, 59, 48);
    case Tint::green: return QColor(40, 180, 80);
    case Tint::yellow: return QColor(230, 185, 0);
    case Tint::primary:
    case Tint::secondary: break;
  }
  // Primary and secondary have no vivid shade and fall back to their text colour.
  return color(tint, palette);
}

QFont controlFont(ControlSize size) {
  switch (size) {
    case ControlSize::mini: return desktop::SystemStyle::font(desktop::TextStyle::caption);
    case ControlSize::small: return desktop::SystemStyle::font(desktop::TextStyle::subheadline);
    case ControlSize::regular: return desktop::SystemStyle::font(desktop::TextStyle::body);
  }
  return {};
}

void setControlSize(QWidget* control, ControlSize size) {
  control->setFont(controlFont(size));
  // Mini sets the mini-size attribute, small sets the small-size one, and regular clears the
  // small-size one.
  control->setAttribute(size == ControlSize::mini ? Qt::WA_MacMiniSize : Qt::WA_MacSmallSize,
                        size != ControlSize::regular);
}

QLabel* text(const QString& content, desktop::TextStyle style, bool secondary, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setFont(desktop::SystemStyle::font(style));
  // Plain text, so markup characters in the content show as written.
  label->setTextFormat(Qt::PlainText);
  if (secondary) setTint(label, Tint::secondary);
  return label;
}

QLabel* caption(const QString& content, QWidget* parent) {
  QLabel* label = text(content, desktop::TextStyle::caption2, /*secondary=*/true, parent);
  label->setWordWrap(true);
  return label;
}

void setTint(QLabel* label, Tint tint) {
  QPalette p = label->palette();
  // Colours are judged against the parent's palette when there is one, so the light or dark check
  // follows the surface the label sits on.
  const QPalette& base = label->parentWidget() ? label->parentWidget()->palette() : p;
  p.setColor(QPalette::WindowText, color(tint, base));
  // Disabled, it sits in a dimmed row (drawn at half opacity): a secondary text takes the primary
  // style there, or it would fade below what reads.
  if (tint == Tint::secondary) p.setColor(QPalette::Disabled, QPalette::WindowText, color(Tint::primary, base));
  label->setPalette(p);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QScrollArea* scrollColumn(QWidget* content) {
  auto* column = new QScrollArea;
  column->setFrameShape(QFrame::NoFrame);
  column->setWidgetResizable(true);
  column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->setFocusPolicy(Qt::NoFocus);
  column->setWidget(content);
  // The column is the connection's context, so the handler is disconnected when the column is
  // destroyed; focus moving to widgets outside its content is ignored.
  QObject::connect(qApp, &QApplication::focusChanged, column, [column](QWidget*, QWidget* now) {
    if (now && column->widget() && column->widget()->isAncestorOf(now)) column->ensureWidgetVisible(now);
  });
  return column;
}

void setDimmed(QWidget* control, bool dimmed) {
  control->setEnabled(!dimmed);
  if (!dimmed) {
    // Passing null deletes the installed effect. The disabled text colour set while dimmed is left
    // in place, but it applies only while the control is disabled.
    control->setGraphicsEffect(nullptr);
    return;
  }
  // Text keeps its colour and fades by the opacity alone: greyed as disabled as well, it would vanish.
  QPalette palette = control->palette();
  palette.setColor(QPalette::Disabled, QPalette::WindowText, palette.color(QPalette::Active, QPalette::WindowText));
  control->setPalette(palette);
  // An existing opacity effect is reused, so dimming twice adds no second effect.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(control);
    control->setGraphicsEffect(effect);
  }
  effect->setOpacity(kDimmedOpacity);
}

void takeWheelOnlyWhenFocused(QWidget* control) {
  static WheelGuard* guard = new WheelGuard;  // shared by every control, for the process's life
  control->setFocusPolicy(Qt::StrongFocus);   // not Qt::WheelFocus: the wheel must not focus it
  control->installEventFilter(guard);
}

void nameWithoutVisibleLabel(QWidget* control, const QString& name) {
  control->setAccessibleName(name);
  // The hidden label is a child of the control's parent, so it is deleted with that parent and not
  // with the control.
  auto* label = new QLabel(name, control->parentWidget());
  label->setBuddy(control);
  label->hide();
}

void handFocusOver(QWidget* leaving, QWidget* taking) {
  QWidget* focus = QApplication::focusWidget();
  // Example: if the focus is on a field inside leaving, it moves to taking. With the focus
  // elsewhere, no focus at all, or a null taking, nothing changes.
  if (!focus || !taking || (focus != leaving && !leaving->isAncestorOf(focus))) return;
  taking->setFocus(Qt::OtherFocusReason);
}

double opacity(const QWidget* control) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

}  // namespace PanelStyle

namespace PanelFormat {

// The format must consume exactly one double, for example "%+.1f" with 2.34 gives "+2.3".
QString number(const char* format, double value) { return QString::asprintf(format, value); }

long long wholeNumber(double value) {
  if (std::isnan(value)) return 0;
  // Just below the largest long long (about 9.22e18), so every value that passes the two checks
  // converts in range, and infinities clamp to the ends.
  constexpr double limit = 9.2e18;
  if (value >= limit) return std::numeric_limits<long long>::max();
  if (value <= -limit) return std::numeric_limits<long long>::min();
  // The cast cuts toward zero: 41.9 gives 41, -41.9 gives -41.
  return static_cast<long long>(value);
}

// 0.425 becomes 42.5, is cut to 42, and reads "42%".
QString percent(double fraction) { return QString::asprintf("%lld", wholeNumber(fraction * 100)) + QLatin1Char('%'); }

QString percent(float fraction) {
  // The product is rounded to float first: 0.29f times 100 gives 29.0f, whereas widening before
  // multiplying gives 28.99999…, which is cut to 28.
  const float scaled = fraction * 100.0f;
  return QString::asprintf("%lld", wholeNumber(static_cast<double>(scaled))) + QLatin1Char('%');
}

}  // namespace PanelFormat

}  // namespace orvella
