/*
 * Implements the desktop layer on Qt for Linux: screens, the key window, modifier state, tray
 * icons, compositing and tray colours, and conversion between Qt's top-left pixel rectangles and
 * Desktop's frames, which measure up from the bottom-left of the primary screen. An
 * application-wide event filter turns window-level modifier changes and mouse presses into local
 * monitor events. A native filter takes Escape presses that grabKey has grabbed on the X root
 * windows. The escapeGrab_ state set by grabKey and cleared by ungrabKey decides whether that
 * filter looks at keys at all. Screen signals are connected with screenWatch_ as context, so they
 * disconnect when it goes.
 */
#include "platform/desktop/QtDesktop.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/desktop/StatusItem.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella::desktop {
namespace {

// Alt becomes option and Meta becomes command; any other Qt modifier, such as the keypad flag, is
// dropped.
ModifierFlags flagsFrom(Qt::KeyboardModifiers m) {
  ModifierFlags f = 0;
  if (m & Qt::ShiftModifier) f |= Modifiers::shift;
  if (m & Qt::ControlModifier) f |= Modifiers::control;
  if (m & Qt::AltModifier) f |= Modifiers::option;
  if (m & Qt::MetaModifier) f |= Modifiers::command;
  return f;
}

// Only these keys make EventFilter report flagsChanged. Caps Lock has no bit in flagsFrom, so its
// press reports flags that are otherwise unchanged.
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

// Null when not on X11 or when no QGuiApplication exists; every X-only path below tests this
// first.
xcb_connection_t* xcbConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// XCB replies are malloc'd and owned by the caller; freeing them through the unique_ptr covers
// every return path, including the early ones.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// only_if_exists is 1, so a name that nobody has interned comes back as NONE instead of being
// created; a failed request also gives NONE. This is a blocking round trip to the server.
xcb_atom_t xcbAtom(xcb_connection_t* c, const QByteArray& name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The owner of a selection named `prefix` followed by the screen's number, on any screen.
xcb_window_t xcbSelectionOwner(xcb_connection_t* c, const char* prefix) {
  // Screens are numbered from 0 in setup order. With prefix "_NET_WM_CM_S" and two screens it asks
  // for _NET_WM_CM_S0, then _NET_WM_CM_S1, and returns the first owner found.
  const int screens = xcb_setup_roots_length(xcb_get_setup(c));
  for (int i = 0; i < screens; ++i) {
    const xcb_atom_t atom = xcbAtom(c, QByteArray(prefix) + QByteArray::number(i));
    if (atom == XCB_ATOM_NONE) continue;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr), &std::free);
    if (owner && owner->owner != XCB_WINDOW_NONE) return owner->owner;
  }
  return XCB_WINDOW_NONE;
}

// Whether a StatusNotifierItem host is registered on the session bus: then Qt's tray icon is a
// StatusNotifierItem (Qt asks the same, once, when it makes its first tray icon).
bool statusNotifierHostRegistered() {
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Any failure counts as no host: no session bus, no bus interface, or no watcher service.
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks for up to one second, with no event processing meanwhile; a timeout or error reply
  // falls through to false below.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // The property arrives wrapped in a D-Bus variant; a value that is not a boolean converts to
  // false.
  return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

// The keycodes that give `keysym` in the keyboard's mapping, at any level.
std::vector<xcb_keycode_t> keycodesOf(xcb_connection_t* c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  // count covers min to max inclusive; for keycodes 8 to 255 that is 248 rows of perKeycode
  // keysyms each.
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  XcbReply<xcb_get_keyboard_mapping_reply_t> map(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)),
                                     nullptr),
      &std::free);
  std::vector<xcb_keycode_t> codes;
  if (!map || map->keysyms_per_keycode == 0) return codes;
  const int perKeycode = map->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int length = xcb_get_keyboard_mapping_keysyms_length(map.get());
  // The length test stops at the keysyms actually returned, so a short reply is never read past
  // its end.
  for (int i = 0; i < count && (i + 1) * perKeycode <= length; ++i) {
    const xcb_keysym_t* row = keysyms + i * perKeycode;
    // Row i belongs to keycode first + i; a keysym found at any level of the row selects that
    // keycode.
    if (std::find(row, row + perKeycode, keysym) != row + perKeycode) codes.push_back(static_cast<xcb_keycode_t>(first + i));
  }
  return codes;
}

std::vector<xcb_window_t> rootWindows(xcb_connection_t* c) {
  std::vector<xcb_window_t> roots;
  // One root per screen, in setup order; grabKey places its grabs on each of them.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) roots.push_back(it.data->root);
  return roots;
}

// Escape is looked up by keysym because its keycode depends on the keyboard and keymap.
constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;
// A grab holds whatever the lock keys are: Caps Lock, and Num Lock (Mod2 on the usual keymaps).
constexpr uint16_t kLockModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The prefix test matches any Qt platform plugin whose name starts with "wayland".
bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// An empty rect when there is no primary screen, so the conversions below then use origin 0 and
// height 0.
QRect primaryGeometry() {
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->geometry() : QRect();
}

// Wraps a top-level widget as an AppWindow. Because of the QPointer, a deleted widget gives an
// empty frame, reads as not visible and ignores orderOut. desktop_ is held by reference, so the
// wrapper must not outlive the desktop.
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
    // Parented to the item, so the tray icon is deleted with it.
    tray_ = new QSystemTrayIcon(this);
    // The palette's colours say nothing of the tray's: its own foreground where it tells it, else
    // a ringed symbol that reads on dark and light trays.
    const std::optional<QColor> foreground = QtDesktop::trayForegroundColor();
    tray_->setIcon(foreground ? SymbolImage::icon(symbol, *foreground) : SymbolImage::outlinedIcon(symbol));
    tray_->setToolTip(title);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Single and double clicks both toggle the panel; other reasons, such as a context-menu
      // request, are ignored.
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePanel();
    });
    tray_->show();
  }

  Rect iconFrame() const override {
    const QRect g = tray_->geometry();
    // A tray that reports no position gives an empty geometry, which becomes an empty Rect rather
    // than a converted zero-size one.
    return g.isEmpty() ? Rect{} : desktop().fromNative(g);
  }

 private:
  QSystemTrayIcon* tray_;
};

}  // namespace

class QtDesktop::EventFilter final : public QObject {
 public:
  explicit EventFilter(QtDesktop& desktop) : desktop_(desktop) {}

  // Returning true swallows the event, so an event is stopped exactly when dispatchLocal returns
  // false.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Input reaches a window first and its widgets after; seeing it at the window counts it once.
    if (!watched->isWindowType() || !desktop_.hasLocalMonitors()) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeats and ordinary keys pass on untouched.
        if (key->isAutoRepeat() || !isModifierKey(key->key())) return false;
        // For a modifier key Qt reports the modifiers as they are after the press or release.
        return !desktop_.dispatchLocal({EventType::flagsChanged, flagsFrom(key->modifiers())});
      }
      case QEvent::MouseButtonPress:
      case QEvent::NonClientAreaMouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Presses in the frame (non-client area) count as well; buttons other than left and right
        // become otherMouseDown.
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

// On X a grabbed key's presses come to this application on the root window, which is none of
// Qt's: they are taken here, before Qt looks for a window of its own.
class QtDesktop::GrabbedKeyFilter final : public QAbstractNativeEventFilter {
 public:
  explicit GrabbedKeyFilter(QtDesktop& desktop) : desktop_(desktop) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // With no grab in place, every native event passes straight to Qt.
    if (!desktop_.escapeGrab_ || type != QByteArrayLiteral("xcb_generic_event_t")) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Clearing the high bit, which marks events sent by another client, makes such copies match
    // too.
    const uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const XKeyGrab& grab = *desktop_.escapeGrab_;
    // Both the root window and the keycode must be from the stored grab; any other key event goes
    // on to Qt.
    const bool ours = std::find(grab.roots.begin(), grab.roots.end(), key->event) != grab.roots.end() &&
                      std::find(grab.keycodes.begin(), grab.keycodes.end(), key->detail) != grab.keycodes.end();
    if (!ours) return false;
    // Only the press is dispatched; the matching release is swallowed as well, so Qt never sees
    // half of the pair.
    if (kind == XCB_KEY_PRESS) desktop_.dispatchGrabbedKey(GrabbedKey::escape);
    return true;
  }

 private:
  QtDesktop& desktop_;
};

// The filters live as long as the desktop and are installed here, then removed in the destructor;
// screenWatch_ is the context of every screen connection.
QtDesktop::QtDesktop()
    : filter_(std::make_unique<EventFilter>(*this)), keyFilter_(std::make_unique<GrabbedKeyFilter>(*this)) {
  qApp->installEventFilter(filter_.get());
  qApp->installNativeEventFilter(keyFilter_.get());
  auto* app = qGuiApp;
  QObject::connect(app, &QGuiApplication::screenAdded, &screenWatch_, [this](QScreen* s) {
    watchScreen(s);
    notifyScreenParameters();
  });
  QObject::connect(app, &QGuiApplication::screenRemoved, &screenWatch_, [this](QScreen*) { notifyScreenParameters(); });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, &screenWatch_,
                   [this](QScreen*) { notifyScreenParameters(); });
  // Screens present at construction are watched here; later ones are picked up through
  // screenAdded.
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
}

QtDesktop::~QtDesktop() {
  // The grab is released while the X connection is still reachable through the application.
  if (escapeGrab_) ungrabKey(GrabbedKey::escape);
  // At exit the application may already be gone, and then there is nothing to remove the filters
  // from.
  if (qApp) {
    qApp->removeEventFilter(filter_.get());
    qApp->removeNativeEventFilter(keyFilter_.get());
  }
}

bool QtDesktop::grabKey(GrabbedKey key) {
  xcb_connection_t* c = xcbConnection();
  // Only Escape can be grabbed, and only on X.
  if (!c || key != GrabbedKey::escape) return false;  // Wayland: no client takes keys from the others
  XKeyGrab grab{keycodesOf(c, kEscapeKeysym), rootWindows(c)};
  if (grab.keycodes.empty()) return false;
  // Asynchronous both ways, and reported to the root window (not to this application's window with
  // the focus): a press goes nowhere else and freezes nothing.
  std::vector<xcb_void_cookie_t> requests;
  for (xcb_window_t root : grab.roots) {
    for (xcb_keycode_t code : grab.keycodes) {
      for (uint16_t locks : kLockModifiers) {
        // One grab per root, keycode and lock combination: one root and one keycode give four
        // grabs.
        requests.push_back(xcb_grab_key_checked(c, 0, root, locks, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
  }
  bool granted = true;
  for (xcb_void_cookie_t request : requests) {
    // Each check waits for the server's answer; every error is freed, and any one of them fails
    // the whole grab.
    if (xcb_generic_error_t* error = xcb_request_check(c, request)) {  // another client holds the key
      granted = false;
      std::free(error);
    }
  }
  // Stored even on failure, so that ungrabKey can release the grabs that were granted; it then
  // clears the state again.
  escapeGrab_ = std::move(grab);
  if (!granted) {
    ungrabKey(key);
    return false;
  }
  return true;
}

void QtDesktop::ungrabKey(GrabbedKey key) {
  xcb_connection_t* c = xcbConnection();
  if (!c || key != GrabbedKey::escape || !escapeGrab_) return;
  for (xcb_window_t root : escapeGrab_->roots) {
    for (xcb_keycode_t code : escapeGrab_->keycodes) {
      // Mirrors the loop in grabKey. These requests are unchecked, and the flush sends them at
      // once instead of waiting for later traffic.
      for (uint16_t locks : kLockModifiers) xcb_ungrab_key(c, code, root, locks);
    }
  }
  xcb_flush(c);
  // Once cleared, GrabbedKeyFilter stops taking key events.
  escapeGrab_.reset();
}

void QtDesktop::watchScreen(QObject* object) {
  // Callers pass only QScreen objects; the cast relies on that.
  auto* screen = static_cast<QScreen*>(object);
  auto changed = [this] { notifyScreenParameters(); };
  QObject::connect(screen, &QScreen::geometryChanged, &screenWatch_, changed);
  QObject::connect(screen, &QScreen::availableGeometryChanged, &screenWatch_, changed);
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &screenWatch_, changed);
}

// The primary screen comes first, at index 0, and the rest follow in Qt's order. A screen's id is
// its Qt name.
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

// Uses the screen of the focused window. With no focus, or no screen in screens() with that name,
// it falls back to the base class; if two screens share a name, the first one wins.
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

// Returns a new wrapper on each call, or null when no window of this application is active.
std::shared_ptr<AppWindow> QtDesktop::keyWindow() const {
  QWidget* active = QApplication::activeWindow();
  if (!active) return nullptr;
  return std::make_shared<WidgetWindow>(active, *this);
}

ModifierFlags QtDesktop::currentModifierFlags() const {
  // Asks the platform for the live state, rather than the state recorded with the last input
  // event.
  return flagsFrom(QGuiApplication::queryKeyboardModifiers());
}

bool QtDesktop::hasSystemTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtDesktop::compositingActive() const {
  xcb_connection_t* c = xcbConnection();
  // On X, a compositing manager owns a _NET_WM_CM_S selection for its screen.
  if (!c) return true;  // not X: Wayland compositors draw every window
  return xcbSelectionOwner(c, "_NET_WM_CM_S") != XCB_WINDOW_NONE;
}

bool QtDesktop::trayTellsIconPositions() const {
  // Asked once and cached in the mutable optional, so a host that registers or leaves later is not
  // noticed. It returns true when no StatusNotifierItem host is registered.
  if (!statusNotifierHost_) statusNotifierHost_ = statusNotifierHostRegistered();
  return !*statusNotifierHost_;
}

std::optional<Point> QtDesktop::pointerLocation() const {
  // Only on X; everywhere else there is no location to report.
  if (!xcbConnection()) return std::nullopt;
  const QPoint p = QCursor::pos();
  // Converting a 1×1 rect puts the point at that pixel's lower edge. On a 1920×1080 primary screen
  // at the origin, a cursor at (100, 0) gives (100, 1079).
  const Rect r = fromNative(QRect(p, QSize(1, 1)));
  return Point{r.x, r.y};
}

bool QtDesktop::placesWindows() const { return !onWayland(); }

std::optional<QColor> QtDesktop::trayForegroundColor() {
  // Static: QtStatusItem calls it before any icon exists. Off X there is no tray colour to read.
  xcb_connection_t* c = xcbConnection();
  if (!c) return std::nullopt;
  const xcb_window_t tray = xcbSelectionOwner(c, "_NET_SYSTEM_TRAY_S");
  const xcb_atom_t colors = xcbAtom(c, "_NET_SYSTEM_TRAY_COLORS");
  if (tray == XCB_WINDOW_NONE || colors == XCB_ATOM_NONE) return std::nullopt;
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr), &std::free);
  // Twelve 32-bit values, 16-bit channels: foreground, error, warning, success.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12 * 4) return std::nullopt;
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  // Each channel is 16 bits, and the shift keeps its high byte: 0xffff gives 255. v[0], v[1] and
  // v[2] are the foreground's red, green and blue.
  return QColor::fromRgb(int(v[0] >> 8) & 0xff, int(v[1] >> 8) & 0xff, int(v[2] >> 8) & 0xff);
}

std::unique_ptr<StatusItem> QtDesktop::makeStatusItem(const QString& title, const QString& symbol) {
  return std::make_unique<QtStatusItem>(*this, title, symbol);
}

void QtDesktop::activateApplication() {
  // Linux has no application-wide activation; the window shown next raises and activates itself.
}

// The inverse of fromNative, rounded to whole pixels: x is offset by the primary screen's left
// edge, and y is flipped from that screen's bottom.
QRect QtDesktop::toNative(const Rect& r) const {
  const QRect p = primaryGeometry();
  const double top = p.y() + p.height();
  return QRect(static_cast<int>(std::lround(r.x + p.x())), static_cast<int>(std::lround(top - r.maxY())),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

Rect QtDesktop::fromNative(const QRect& r) const {
  const QRect p = primaryGeometry();
  const double top = p.y() + p.height();
  // On a 1920×1080 primary screen at the origin, the native rect (100, 20, 300×200) becomes x 100,
  // y 1080 − 220 = 860, 300×200.
  return {double(r.x() - p.x()), top - (r.y() + r.height()), double(r.width()), double(r.height())};
}

}  // namespace orvella::desktop
