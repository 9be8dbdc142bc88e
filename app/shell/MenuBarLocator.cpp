/*
 * Works out where the application's tray icon is so the onboarding can point at it.
 * resolvePlacement checks in order whether there is a tray, whether the tray reports icon
 * positions and whether the main screen reserves any edge. It answers at once in each of those
 * cases. Otherwise locate polls on the main queue for the status-item window, and classify turns
 * the window, or its absence, into pointable or notPointable. Every path calls its completion
 * exactly once.
 */
#include "app/shell/MenuBarLocator.h"

#include "platform/desktop/Desktop.h"
#include "platform/runtime/Dispatch.h"

namespace orvella::MenuBarLocator {

using desktop::Desktop;
using desktop::Edge;
using desktop::Rect;
using desktop::Screen;

namespace {

constexpr Edge kEdges[] = {Edge::top, Edge::bottom, Edge::left, Edge::right};

// Whether the frame lies in a panel the screen shows at one of its edges.
bool inAPanel(const Rect& frame, const Screen& screen) {
  for (Edge e : kEdges) {
    if (frame.intersects(screen.reservedBand(e))) return true;
  }
  return false;
}

constexpr double kPollInterval = 0.05;
constexpr double kLocateTimeout = 2.0;
// The onboarding's reading of the auto-hide preference: only a stored Boolean counts.
bool autoHidePreference() {
  // get_if yields null when the stored value is not a Boolean, and that reads as false.
  auto value = Desktop::current().menuBarAutoHidePreference();
  if (!value) return false;
  const bool* flag = std::get_if<bool>(&*value);
  return flag && *flag;
}

void poll(rt::TimePoint start, double timeout, std::function<void(std::shared_ptr<desktop::AppWindow>)> completion) {
  // Elapsed time is measured from the first attempt, with retries 0.05 s apart. With a 2 s timeout
  // that is about 40 tries, then one last lookup whose result, null or not, goes to the
  // completion.
  if (rt::secondsBetween(start, rt::now()) < timeout) {
    if (auto window = statusItemWindow()) {
      completion(std::move(window));
      return;
    }
    rt::DispatchQueue::main().asyncAfter(rt::seconds(kPollInterval),
                                         [start, timeout, completion = std::move(completion)]() mutable {
                                           poll(start, timeout, std::move(completion));
                                         });
    return;
  }
  completion(statusItemWindow());
}

IconPlacement classify(const std::shared_ptr<desktop::AppWindow>& window) {
  if (!window) return IconPlacement::notPointable();
  const Rect frame = window->frame();
  // Written as !(x > 0) so that NaN sizes are rejected too.
  if (!(frame.width > 0) || !(frame.height > 0)) return IconPlacement::notPointable();
  const auto screen = screenContaining(frame);
  if (!screen) return IconPlacement::notPointable();
  // The frame must lie wholly on one screen, inside a band that screen reserves and clear of any
  // notch; any failure gives notPointable.
  if (!screen->frame.contains(frame)) return IconPlacement::notPointable();
  if (!screen->reservesAnEdge()) return IconPlacement::notPointable();
  if (!inAPanel(frame, *screen)) return IconPlacement::notPointable();
  if (auto notch = notchBand(*screen); notch && notch->intersects(frame)) return IconPlacement::notPointable();
  return IconPlacement::pointable(frame, *screen);
}

}  // namespace

std::optional<Screen> screenContaining(const Rect& rect) {
  const auto screens = Desktop::current().screens();
  for (const Screen& s : screens) {
    // Prefers the screen holding the rect's centre, then the first one it overlaps at all; the
    // desktop's screen order breaks ties.
    if (s.frame.contains(rect.mid())) return s;
  }
  for (const Screen& s : screens) {
    if (s.frame.intersects(rect)) return s;
  }
  return std::nullopt;
}

std::shared_ptr<desktop::AppWindow> statusItemWindow() {
  // Takes the first status-item window of positive size that lies in a panel band; full
  // containment and the notch are left to classify.
  for (auto& window : Desktop::current().applicationWindows()) {
    if (window->role() != desktop::WindowRole::statusItem) continue;
    const Rect frame = window->frame();
    if (!(frame.width > 0) || !(frame.height > 0)) continue;
    const auto screen = screenContaining(frame);
    if (!screen) continue;
    if (!inAPanel(frame, *screen)) continue;
    return window;
  }
  return nullptr;
}

bool fullScreenAppCovers(const Screen& screen) {
  const Desktop& desktop = Desktop::current();
  const auto windows = desktop.onScreenWindows();
  if (!windows) return false;
  const std::int64_t own = desktop.processIdentifier();
  for (const auto& w : *windows) {
    // Only windows on layer 0 of another, known process with known bounds count. On a 1280×800
    // screen, a 1279×799 window counts.
    if (!w.layer || *w.layer != 0) continue;
    if (!w.ownerPid || *w.ownerPid == own) continue;
    if (!w.bounds) continue;
    // Sizes only, with a point of slack: a screen-sized window on any display of that size counts.
    if (w.bounds->width >= screen.frame.width - 1 && w.bounds->height >= screen.frame.height - 1) return true;
  }
  return false;
}

std::optional<Rect> notchBand(const Screen& screen) {
  if (!screen.auxiliaryTopLeftArea || !screen.auxiliaryTopRightArea) return std::nullopt;
  // The notch is the gap between the two areas, as tall as the taller one and flush with the
  // screen's top (maxY). Areas ending at x 600 and starting at x 680, 32 high, on a screen
  // reaching y 900, give {600, 868, 80, 32}.
  const double left = screen.auxiliaryTopLeftArea->maxX();
  const double right = screen.auxiliaryTopRightArea->minX();
  if (!(right > left)) return std::nullopt;
  const double h = std::max(screen.auxiliaryTopLeftArea->height, screen.auxiliaryTopRightArea->height);
  return Rect{left, screen.frame.maxY() - h, right - left, h};
}

void locate(double timeoutSeconds, std::function<void(std::shared_ptr<desktop::AppWindow>)> completion) {
  poll(rt::now(), timeoutSeconds, std::move(completion));
}

Edge edgeOf(const Rect& iconFrame, const Screen& screen) {
  for (Edge e : kEdges) {
    // A reserved band the icon touches decides first, in top, bottom, left, right order. Failing
    // that, the screen edge nearest the icon's centre wins, and an earlier edge wins a tie.
    if (iconFrame.intersects(screen.reservedBand(e))) return e;
  }
  const Rect f = screen.frame;
  const double distances[] = {f.maxY() - iconFrame.midY(), iconFrame.midY() - f.minY(), iconFrame.midX() - f.minX(),
                              f.maxX() - iconFrame.midX()};
  int nearest = 0;
  for (int i = 1; i < 4; ++i) {
    if (distances[i] < distances[nearest]) nearest = i;
  }
  return kEdges[nearest];
}

void resolvePlacement(std::function<void(IconPlacement)> completion) {
  const Desktop& desktop = Desktop::current();
  if (!desktop.hasSystemTray()) {
    completion(IconPlacement::noTray());
    return;
  }
  if (!desktop.trayTellsIconPositions()) {
    completion(IconPlacement::trayKeepsPosition());
    return;
  }
  if (auto main = desktop.mainScreen()) {
    // A main screen that reserves no edge shows no panel. A covering full-screen window explains
    // that; otherwise the auto-hide reading is passed on.
    if (!main->reservesAnEdge()) {
      if (fullScreenAppCovers(*main)) {
        completion(IconPlacement::menuBarHiddenByFullScreen());
      } else {
        completion(IconPlacement::menuBarHidden(autoHidePreference()));
      }
      return;
    }
  }
  locate(kLocateTimeout, [completion = std::move(completion)](std::shared_ptr<desktop::AppWindow> window) {
    completion(classify(window));
  });
}

}  // namespace orvella::MenuBarLocator
