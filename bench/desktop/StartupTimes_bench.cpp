// How soon the program answers a user on a desktop with a tray: the tray icon after launch, and the
// panel after a click on the icon. The desktop is an X server of its own (Xvfb; skipped without it)
// with a stand-in StatusNotifierItem tray on a private session bus (DesktopSession.h).
//
//  - icon: from starting the program to the tray's having the icon. A tray shows an item once the
//    item has answered its properties (title, icon pixmaps), which the program's main thread does;
//    the stand-in asks for them as soon as the item registers, as a tray does. Also given: the
//    registration alone ("registered").
//  - panel: from the click (the tray's Activate call, as a tray sends it for a left click) to the
//    panel's window mapped on the X server ("mapped") and drawn ("drawn": the first pixels of the
//    window that are not the black of the empty screen). The first opening after launch and the
//    later ones (the panel closed by a second click between them) are counted apart.
//
// Each launch waits ORVELLA_STARTUP_SETTLE_MS (1500) after the icon before its first click, as a
// user would; ORVELLA_STARTUP_RUNS (7) launches, medians reported, each run printed.
// ORVELLA_STARTUP_PROGRAM measures another build of the program; ORVELLA_STARTUP_BASELINE names an
// earlier build to measure in turns with it, each counter then also given for the baseline and as
// the ratio to it (*_vs_baseline), both having met the same load.
#include <benchmark/benchmark.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/desktop/DesktopSession.h"

namespace {

using namespace orvella::bench;

int envInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Runs the bench's event loop until done() or `ms` have passed.
template <class Done>
bool waitFor(int ms, Done done) {
  QElapsedTimer t;
  t.start();
  QTimer wake;  // deadline checks while nothing else arrives
  wake.start(5);
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The X server as a bystander sees it: top-level windows mapped and unmapped, and whether a window
// has been drawn yet.
class XWatch {
 public:
  explicit XWatch(const QString& display) : connection_(xcb_connect(display.toLocal8Bit().constData(), nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  }
  ~XWatch() {
    notifier_.reset();
    xcb_disconnect(connection_);
  }
  bool ok() const { return notifier_ != nullptr; }

  void setClock(const QElapsedTimer* clock) { clock_ = clock; }
  // The latest map or unmap since forget(), with the bench clock's milliseconds when it was seen.
  std::optional<double> mappedAt, unmappedAt;
  xcb_window_t mapped = XCB_WINDOW_NONE;
  void forget() {
    drain();
    mappedAt.reset();
    unmappedAt.reset();
    mapped = XCB_WINDOW_NONE;
  }

  // True once the middle row or column of `window` holds a pixel that is not black.
  bool drawn(xcb_window_t window) {
    auto geometry = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) return false;
    const uint16_t w = geometry->width, h = geometry->height;
    auto line = [&](int16_t x, int16_t y, uint16_t lw, uint16_t lh) {
      auto image = reply(xcb_get_image_reply(
          connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, lw, lh, ~0u), nullptr));
      if (!image) return false;
      const uint8_t* data = xcb_get_image_data(image.get());
      const int length = xcb_get_image_data_length(image.get());
      return std::any_of(data, data + length, [](uint8_t b) { return b != 0; });
    };
    return line(0, static_cast<int16_t>(h / 2), w, 1) || line(static_cast<int16_t>(w / 2), 0, 1, h);
  }

 private:
  template <class T>
  static std::unique_ptr<T, decltype(&std::free)> reply(T* r) {
    return {r, &std::free};
  }

  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const double at = clock_ ? double(clock_->nsecsElapsed()) / 1e6 : 0;
      switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
          auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
          if (!mappedAt) mappedAt = at, mapped = map->window;
          break;
        }
        case XCB_UNMAP_NOTIFY:
          if (!unmappedAt) unmappedAt = at;
          break;
        default: break;
      }
      std::free(event);
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::unique_ptr<QSocketNotifier> notifier_;
  const QElapsedTimer* clock_ = nullptr;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Item {
  QString busName, path;
};

// The tray's left click on the item.
void activate(const Session& session, const Item& item) {
  QDBusMessage click = QDBusMessage::createMethodCall(item.busName, item.path, QStringLiteral("org.kde.StatusNotifierItem"),
                                                      QStringLiteral("Activate"));
  click << 1200 << 12;  // where a click on an icon at the top right would be
  session.connection.asyncCall(click);
}

struct Run {
  double registered = 0, icon = 0, firstMapped = 0, firstDrawn = 0, laterMapped = 0, laterDrawn = 0;
};

// One launch of `path` on the session: the icon, the first opening of the panel and three later
// ones. Returns nothing, with `error` set, where the program gave no icon or no panel.
std::optional<Run> launch(const QString& path, Session& session, StandInWatcher& watcher, XWatch& x,
                          const QTemporaryDir& home, int settle, std::string& error) {
  QElapsedTimer clock;
  x.setClock(&clock);
  x.forget();
  // What refers to this launch's locals goes with them: the clock and, through `scope`, the
  // answers of the tray and the program that come after the launch (a late one wrote into a
  // finished launch's stack).
  struct ClockGuard {
    XWatch& x;
    ~ClockGuard() { x.setClock(nullptr); }
  } clockGuard{x};
  QObject scope;
  std::optional<Item> item;
  std::optional<double> registeredAt, iconAt;
  auto ms = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
  QObject::connect(&watcher, &StandInWatcher::registered, &scope, [&](const QString& bus, const QString& objectPath) {
    if (item) return;
    registeredAt = ms();
    item = Item{bus, objectPath};
    QDBusMessage get = QDBusMessage::createMethodCall(bus, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << QStringLiteral("org.kde.StatusNotifierItem");
    auto* pending = new QDBusPendingCallWatcher(session.connection.asyncCall(get, 10000), &scope);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &scope, [&, pending] {
      if (!pending->isError()) iconAt = ms();
      pending->deleteLater();
    });
  });

  QProcess program;
  program.setProcessEnvironment(programEnvironment(home, session, "xcb"));
  program.setProcessChannelMode(QProcess::MergedChannels);
  auto end = [&program] {
    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
  };
  clock.start();
  program.start(path, {});
  const bool shown = waitFor(30000, [&] { return iconAt || program.state() == QProcess::NotRunning; });
  QObject::disconnect(&watcher, nullptr, &scope, nullptr);
  if (!shown || !iconAt) {
    error = "no tray icon: " + program.readAll().toStdString();
    end();
    return std::nullopt;
  }
  waitFor(settle, [] { return false; });

  // Opens the panel and returns the click's milliseconds to mapped and to drawn.
  auto open = [&]() -> std::optional<std::pair<double, double>> {
    x.forget();
    const double click = ms();
    activate(session, *item);
    if (!waitFor(10000, [&] { return x.mappedAt.has_value(); })) return std::nullopt;
    const double mapped = *x.mappedAt - click;
    while (!x.drawn(x.mapped)) {
      if (ms() - click > 10000) return std::nullopt;
      QThread::usleep(500);
    }
    return std::pair{mapped, ms() - click};
  };
  auto close = [&] {
    x.forget();
    activate(session, *item);
    waitFor(5000, [&] { return x.unmappedAt.has_value(); });
    waitFor(400, [] { return false; });  // past the panel's guard against a click that closed it
  };
  const auto first = open();
  if (!first) {
    error = "the panel did not open on a click on the tray icon";
    end();
    return std::nullopt;
  }
  close();
  std::vector<double> mapped, drawn;
  for (int again = 0; again < 3; ++again) {
    if (const auto later = open()) mapped.push_back(later->first), drawn.push_back(later->second);
    close();
  }
  end();
  return Run{*registeredAt, *iconAt, first->first, first->second, median(mapped), median(drawn)};
}

void BM_TrayIconAndPanel(benchmark::State& state) {
  ensureApplication();
  const int runs = envInt("ORVELLA_STARTUP_RUNS", 7);
  const int settle = envInt("ORVELLA_STARTUP_SETTLE_MS", 1500);
  StandInWatcher watcher;
  Session session;
  QString error = startBus(session, watcher);
  if (error.isEmpty()) error = startDisplay(session);
  if (!error.isEmpty()) {
    state.SkipWithError(error.toStdString().c_str());
    return;
  }
  XWatch x(session.displayName);
  if (!x.ok()) {
    state.SkipWithError("the bench cannot watch its X server");
    return;
  }
  QTemporaryDir home;
  prepareHome(home);
  const char* other = std::getenv("ORVELLA_STARTUP_PROGRAM");
  const char* baselineText = std::getenv("ORVELLA_STARTUP_BASELINE");
  struct Measured {
    const char* name;
    QString path;
    std::vector<Run> runs;
  };
  std::vector<Measured> programs{{"program", QString::fromLocal8Bit(other ? other : ORVELLA_PROGRAM), {}}};
  if (baselineText) programs.push_back({"baseline", QString::fromLocal8Bit(baselineText), {}});

  for (auto _ : state) {
    // With a baseline, the two take turns, so that both meet the same load.
    for (int run = 0; run < runs; ++run) {
      for (Measured& m : programs) {
        std::string error;
        const std::optional<Run> r = launch(m.path, session, watcher, x, home, settle, error);
        if (!r) {
          state.SkipWithError((std::string(m.name) + ": " + error).c_str());
          return;
        }
        m.runs.push_back(*r);
        std::printf("  %-8s run %d: icon registered %6.1f ms, shown %6.1f ms; panel first mapped %6.1f drawn %6.1f ms, "
                    "later mapped %6.1f drawn %6.1f ms\n",
                    m.name, run + 1, r->registered, r->icon, r->firstMapped, r->firstDrawn, r->laterMapped,
                    r->laterDrawn);
        std::fflush(stdout);
      }
    }
  }
  auto medianOf = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return median(v);
  };
  const std::pair<const char*, double Run::*> fields[] = {
      {"icon_registered_ms", &Run::registered}, {"icon_ms", &Run::icon},
      {"first_panel_mapped_ms", &Run::firstMapped}, {"first_panel_ms", &Run::firstDrawn},
      {"later_panel_mapped_ms", &Run::laterMapped}, {"later_panel_ms", &Run::laterDrawn}};
  for (const auto& [name, field] : fields) {
    const double value = medianOf(programs[0].runs, field);
    state.counters[name] = value;
    if (programs.size() > 1) {
      const double baseline = medianOf(programs[1].runs, field);
      state.counters[std::string("baseline_") + name] = baseline;
      if (baseline > 0) state.counters[std::string(name) + "_vs_baseline"] = value / baseline;
    }
  }
}

BENCHMARK(BM_TrayIconAndPanel)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
