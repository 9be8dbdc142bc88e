/*
 * Implements the backend-independent part of Desktop. It keeps lists of event monitors, key grabs
 * and notification observers, all keyed by tokens from one counter. It also holds the process-wide
 * current desktop and converts between y-up global coordinates and Qt's y-down ones. Backends feed
 * input through dispatchLocal, dispatchGlobal, dispatchGrabbedKey and notify. Each of these walks
 * a copy of its list and skips entries marked removed, so a handler may add or remove entries, its
 * own included, during a dispatch. The backend's grabKey is asked only for the first grab of a
 * key, and ungrabKey only when the key's last grab goes.
 */
#include "platform/desktop/Desktop.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/desktop/StatusItem.h"

namespace orvella::desktop {

// One registered monitor; global tells whether local or remote holds the handler. removed is set
// when the monitor leaves monitors_, so a dispatch that is already walking a copy skips it.
struct Desktop::Monitor {
  MonitorToken token;
  EventMask mask;
  bool global;
  LocalHandler local;
  GlobalHandler remote;
  bool removed = false;
};

struct Desktop::KeyGrab {
  MonitorToken token;
  GrabbedKey key;
  Notification handler;
  bool removed = false;
};

struct Desktop::Observer {
  ObserverToken token;
  int kind;  // 0 screen parameters, 1 active space
  Notification callback;
  bool removed = false;
};

namespace {
// A function-local static, so the slot exists on first use whatever the static initialisation
// order.
std::shared_ptr<Desktop>& currentSlot() {
  static std::shared_ptr<Desktop> desktop;
  return desktop;
}
}  // namespace

Desktop::Desktop() = default;
Desktop::~Desktop() = default;

Desktop& Desktop::current() {
  auto& slot = currentSlot();
  // Builds the simulated desktop on the first call if none was installed. After
  // setCurrent(nullptr), the next call builds a fresh one.
  if (!slot) slot = SimulatedDesktop::withStandardScene();
  return *slot;
}

void Desktop::setCurrent(std::shared_ptr<Desktop> desktop) { currentSlot() = std::move(desktop); }

std::optional<Screen> Desktop::mainScreen() const {
  auto all = screens();
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::int64_t Desktop::processIdentifier() const { return ::getpid(); }

std::vector<std::shared_ptr<AppWindow>> Desktop::applicationWindows() const {
  std::vector<std::shared_ptr<AppWindow>> windows;
  // Each status item adds two windows, icon first and then panel, in registration order, before
  // the backend's other windows.
  for (StatusItem* item : statusItems_) {
    windows.push_back(item->iconWindow());
    windows.push_back(item->panelWindow());
  }
  for (auto& w : otherWindows()) windows.push_back(std::move(w));
  return windows;
}

std::optional<MonitorToken> Desktop::addLocalMonitor(EventMask mask, LocalHandler handler) {
  if (!handler) return std::nullopt;
  // Monitors, grabs and observers all draw from one counter that starts at 1, so no two
  // registrations share a token.
  auto m = std::make_shared<Monitor>(Monitor{nextToken_++, mask, false, std::move(handler), {}});
  monitors_.push_back(m);
  return m->token;
}

std::optional<MonitorToken> Desktop::addGlobalMonitor(EventMask mask, GlobalHandler handler) {
  // A refused global monitor returns none without using up a token.
  if (!handler || !grantsGlobalMonitors()) return std::nullopt;
  auto m = std::make_shared<Monitor>(Monitor{nextToken_++, mask, true, {}, std::move(handler)});
  monitors_.push_back(m);
  return m->token;
}

void Desktop::removeMonitor(MonitorToken token) {
  // The entry is marked before it is erased so that a snapshot held by a running dispatch sees the
  // removal. An unknown token changes nothing.
  std::erase_if(monitors_, [&](const std::shared_ptr<Monitor>& m) {
    if (m->token != token) return false;
    m->removed = true;
    return true;
  });
}

std::optional<MonitorToken> Desktop::addKeyGrab(GrabbedKey key, Notification handler) {
  if (!handler) return std::nullopt;
  // Only the first grab of a key asks the backend; later grabs of a held key succeed without
  // asking. Example: grabs a, b and c of Escape call grabKey once.
  const bool held = std::any_of(keyGrabs_.begin(), keyGrabs_.end(), [&](const auto& g) { return g->key == key; });
  if (!held && !grabKey(key)) return std::nullopt;
  auto g = std::make_shared<KeyGrab>(KeyGrab{nextToken_++, key, std::move(handler)});
  keyGrabs_.push_back(g);
  return g->token;
}

void Desktop::removeKeyGrab(MonitorToken token) {
  auto found = std::find_if(keyGrabs_.begin(), keyGrabs_.end(), [&](const auto& g) { return g->token == token; });
  if (found == keyGrabs_.end()) return;
  // The key is copied out because the iterator is invalid after the erase.
  const GrabbedKey key = (*found)->key;
  (*found)->removed = true;
  keyGrabs_.erase(found);
  const bool held = std::any_of(keyGrabs_.begin(), keyGrabs_.end(), [&](const auto& g) { return g->key == key; });
  // The key goes back to the desktop only when no grab of it remains. An unknown or already
  // removed token returned earlier, without touching the backend.
  if (!held) ungrabKey(key);
}

void Desktop::dispatchGrabbedKey(GrabbedKey key) {
  // A handler may remove grabs (its own too): walk a copy and skip removed ones.
  const auto snapshot = keyGrabs_;
  for (const auto& g : snapshot) {
    if (!g->removed && g->key == key) g->handler();
  }
}

ObserverToken Desktop::observeScreenParameters(Notification callback) {
  // Kind 0 ties this observer to notifyScreenParameters; kind 1 is the active space.
  auto o = std::make_shared<Observer>(Observer{nextToken_++, 0, std::move(callback)});
  observers_.push_back(o);
  return o->token;
}

ObserverToken Desktop::observeActiveSpace(Notification callback) {
  auto o = std::make_shared<Observer>(Observer{nextToken_++, 1, std::move(callback)});
  observers_.push_back(o);
  return o->token;
}

void Desktop::removeObserver(ObserverToken token) {
  std::erase_if(observers_, [&](const std::shared_ptr<Observer>& o) {
    if (o->token != token) return false;
    o->removed = true;
    return true;
  });
}

std::optional<DesktopEvent> Desktop::dispatchLocal(const DesktopEvent& event) {
  // A handler may remove monitors (its own too): walk a copy and skip removed ones.
  const auto snapshot = monitors_;
  std::optional<DesktopEvent> current = event;
  for (const auto& m : snapshot) {
    if (!current) break;
    // Dispatch stops once a handler swallows the event. Each later handler gets the event as the
    // previous one returned it, so a handler may also rewrite it. Global monitors, and monitors
    // whose mask lacks the event type's bit, are passed over.
    if (m->removed || m->global || !(m->mask & eventMaskFor(current->type))) continue;
    current = m->local(*current);
  }
  return current;
}

void Desktop::dispatchGlobal(const DesktopEvent& event) {
  const auto snapshot = monitors_;
  for (const auto& m : snapshot) {
    // Global handlers can neither change nor swallow the event; every matching global monitor sees
    // the same one.
    if (m->removed || !m->global || !(m->mask & eventMaskFor(event.type))) continue;
    m->remote(event);
  }
}

bool Desktop::hasLocalMonitors() const {
  return std::any_of(monitors_.begin(), monitors_.end(), [](const auto& m) { return !m->global; });
}

void Desktop::notify(int kind) {
  const auto snapshot = observers_;
  for (const auto& o : snapshot) {
    // An observer with an empty callback is skipped, since observeScreenParameters and
    // observeActiveSpace accept one without checking.
    if (!o->removed && o->kind == kind && o->callback) o->callback();
  }
}

void Desktop::notifyScreenParameters() { notify(0); }
void Desktop::notifyActiveSpace() { notify(1); }

QRect Desktop::toNative(const Rect& r) const {
  // Global y-up coordinates hang from the primary display's top edge in Qt's y-down ones.
  const auto all = screens();
  // The primary display's top edge in y-up coordinates is Qt's y = 0; with no displays, 0 is used.
  // Example: a primary frame of 0,0,1440,900 and r = 1180,876,28,24 give a native y of 900 − 900 =
  // 0.
  const double top = all.empty() ? 0 : all.front().frame.maxY();
  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(top - r.maxY())),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

Rect Desktop::fromNative(const QRect& r) const {
  const auto all = screens();
  const double top = all.empty() ? 0 : all.front().frame.maxY();
  // The inverse of toNative: the native bottom edge y + height becomes the y-up minY. Because
  // toNative rounds, a round trip is exact only for whole-number rectangles.
  return {double(r.x()), top - (r.y() + r.height()), double(r.width()), double(r.height())};
}

bool Desktop::showsStatusItemIcon() const {
  // True only if the desktop still has a tray and at least one registered item was made outside
  // window mode; with no items it is false.
  return hasSystemTray() &&
         std::any_of(statusItems_.begin(), statusItems_.end(), [](const StatusItem* item) { return !item->isWindowMode(); });
}

// applicationWindows dereferences every registered pointer, so an item must be unregistered before
// it is destroyed.
void Desktop::registerStatusItem(StatusItem* item) { statusItems_.push_back(item); }

void Desktop::unregisterStatusItem(StatusItem* item) { std::erase(statusItems_, item); }

}  // namespace orvella::desktop
