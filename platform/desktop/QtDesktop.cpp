#include "platform/desktop/QtDesktop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include "platform/desktop/StatusItem.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella::desktop {
namespace {

ModifierFlags flagsFrom(Qt::KeyboardModifiers m) {
  ModifierFlags f = 0;
  if (m & Qt::ShiftModifier) f |= Modifiers::shift;
  if (m & Qt::ControlModifier) f |= Modifiers::control;
  if (m & Qt::AltModifier) f |= Modifiers::option;
  if (m & Qt::MetaModifier) f |= Modifiers::command;
  return f;
}

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock: return true;
    default: return false;
  }
}

QRect primaryGeometry() {
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->geometry() : QRect();
}

class WidgetWindow final : public AppWindow {
 public:
  explicit WidgetWindow(QWidget* w, const Desktop& desktop) : widget_(w), desktop_(desktop) {}
  WindowRole role() const override { return WindowRole::other; }
  Rect frame() const override { return widget_ ? desktop_.fromNative(widget_->frameGeometry()) : Rect{}; }
  bool isVisible() const override { return widget_ && widget_->isVisible(); }
  void orderOut() override {
    if (widget_) widget_->hide();
  }
  bool clickFirstButton() override { return false; }

 private:
  QPointer<QWidget> widget_;
  const Desktop& desktop_;
};

class QtStatusItem final : public StatusItem {
 public:
  QtStatusItem(Desktop& desktop, const QString& title, const QString& symbol) : StatusItem(desktop, title, symbol) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(SymbolImage::icon(symbol, QApplication::palette().color(QPalette::WindowText)));
    tray_->setToolTip(title);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePanel();
    });
    tray_->show();
  }

  Rect iconFrame() const override {
    const QRect g = tray_->geometry();
    return g.isEmpty() ? Rect{} : desktop().fromNative(g);
  }

 private:
  QSystemTrayIcon* tray_;
};

}  // namespace

class QtDesktop::EventFilter final : public QObject {
 public:
  explicit EventFilter(QtDesktop& desktop) : desktop_(desktop) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Input reaches a window first and its widgets after; seeing it at the window counts it once.
    if (!watched->isWindowType() || !desktop_.hasLocalMonitors()) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() || !isModifierKey(key->key())) return false;
        // For a modifier key Qt reports the modifiers as they are after the press or release.
        return !desktop_.dispatchLocal({EventType::flagsChanged, flagsFrom(key->modifiers())});
      }
      case QEvent::MouseButtonPress:
      case QEvent::NonClientAreaMouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        EventType type = mouse->button() == Qt::LeftButton    ? EventType::leftMouseDown
                         : mouse->button() == Qt::RightButton ? EventType::rightMouseDown
                                                              : EventType::otherMouseDown;
        return !desktop_.dispatchLocal({type, flagsFrom(mouse->modifiers())});
      }
      default: return false;
    }
  }

 private:
  QtDesktop& desktop_;
};

QtDesktop::QtDesktop() : filter_(std::make_unique<EventFilter>(*this)) {
  qApp->installEventFilter(filter_.get());
  auto* app = qGuiApp;
  QObject::connect(app, &QGuiApplication::screenAdded, &screenWatch_, [this](QScreen* s) {
    watchScreen(s);
    notifyScreenParameters();
  });
  QObject::connect(app, &QGuiApplication::screenRemoved, &screenWatch_, [this](QScreen*) { notifyScreenParameters(); });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, &screenWatch_,
                   [this](QScreen*) { notifyScreenParameters(); });
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
}

QtDesktop::~QtDesktop() {
  if (qApp) qApp->removeEventFilter(filter_.get());
}

void QtDesktop::watchScreen(QObject* object) {
  auto* screen = static_cast<QScreen*>(object);
  auto changed = [this] { notifyScreenParameters(); };
  QObject::connect(screen, &QScreen::geometryChanged, &screenWatch_, changed);
  QObject::connect(screen, &QScreen::availableGeometryChanged, &screenWatch_, changed);
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &screenWatch_, changed);
}

std::vector<Screen> QtDesktop::screens() const {
  std::vector<Screen> result;
  QScreen* primary = QGuiApplication::primaryScreen();
  auto add = [&](QScreen* s) {
    Screen screen;
    screen.id = s->name().toStdString();
    screen.frame = fromNative(s->geometry());
    screen.visibleFrame = fromNative(s->availableGeometry());
    result.push_back(std::move(screen));
  };
  if (primary) add(primary);
  for (QScreen* s : QGuiApplication::screens()) {
    if (s != primary) add(s);
  }
  return result;
}

std::optional<Screen> QtDesktop::mainScreen() const {
  QScreen* screen = nullptr;
  if (QWindow* focus = QGuiApplication::focusWindow()) screen = focus->screen();
  if (!screen) return Desktop::mainScreen();
  const std::string id = screen->name().toStdString();
  for (Screen& s : screens()) {
    if (s.id == id) return s;
  }
  return Desktop::mainScreen();
}

std::shared_ptr<AppWindow> QtDesktop::keyWindow() const {
  QWidget* active = QApplication::activeWindow();
  if (!active) return nullptr;
  return std::make_shared<WidgetWindow>(active, *this);
}

ModifierFlags QtDesktop::currentModifierFlags() const {
  return flagsFrom(QGuiApplication::queryKeyboardModifiers());
}

std::unique_ptr<StatusItem> QtDesktop::makeStatusItem(const QString& title, const QString& symbol) {
  return std::make_unique<QtStatusItem>(*this, title, symbol);
}

void QtDesktop::activateApplication() {
  // Linux has no application-wide activation; the window shown next raises and activates itself.
}

QRect QtDesktop::toNative(const Rect& r) const {
  const QRect p = primaryGeometry();
  const double top = p.y() + p.height();
  return QRect(static_cast<int>(std::lround(r.x + p.x())), static_cast<int>(std::lround(top - r.maxY())),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

Rect QtDesktop::fromNative(const QRect& r) const {
  const QRect p = primaryGeometry();
  const double top = p.y() + p.height();
  return {double(r.x() - p.x()), top - (r.y() + r.height()), double(r.width()), double(r.height())};
}

}  // namespace orvella::desktop
