// The program idle: started as a user starts it on a desktop with a tray, its panel closed and no
// application reading "Orvella Camera" or "Orvella Mic", how often each of its threads wakes
// (voluntary and involuntary context switches from /proc over the measured seconds) and how much
// of a core it takes. The goal is asleep: no thread above one wake-up a second, apart from the
// timers the product needs (the audio side's 0.7 s tick).
//
// The desktop is an X server of its own (Xvfb; skipped without it); the tray is a stand-in
// StatusNotifierItem watcher on a private session bus, which Qt takes for a tray, so the program
// stays in the tray with its panel closed. (Qt's offscreen platform has no tray at all: there the
// panel is a window that opens at launch, so it is no idle run.) No PipeWire session: the devices
// are simulated, the camera too. ORVELLA_IDLE_SECONDS sets the measured time (10 s),
// ORVELLA_IDLE_PROGRAM another build of the program to measure (an earlier one, to compare).
//
// Counters: busiest_thread (wake-ups a second of the thread that woke most), total (all threads),
// cpu_percent, and busiest_vs_goal (the busiest thread against the one-a-second goal).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// The StatusNotifierItem watcher a tray registers, with one host: enough for Qt to put its icon
// there.
class StandInWatcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return items_; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) { items_ << service; }
  void RegisterStatusNotifierHost(const QString&) {}

 private:
  QStringList items_;
};

// Pumps the bench's own events (the stand-in tray answers the program) for `ms`, or until `done`.
template <class Done>
bool pumpUntil(int ms, Done done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return done();
}

struct ThreadSample {
  std::string name;
  long long switches = 0;
};

std::map<std::string, ThreadSample> sampleThreads(qint64 pid) {
  std::map<std::string, ThreadSample> threads;
  const QString task = QStringLiteral("/proc/%1/task").arg(pid);
  const QStringList tids = QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& tid : tids) {
    std::ifstream status((task + "/" + tid + "/status").toStdString());
    ThreadSample s;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) s.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) s.switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
    threads[tid.toStdString()] = s;
  }
  return threads;
}

double cpuSeconds(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Session {
  QProcess bus;
  QString address;
  QProcess display;
  QString displayName;
};

// A private session bus with the stand-in tray on it.
bool startBus(Session& session, StandInWatcher& watcher) {
  session.bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
  if (!session.bus.waitForStarted(5000) || !session.bus.waitForReadyRead(5000)) return false;
  session.address = QString::fromUtf8(session.bus.readLine()).trimmed();
  QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("idle-bench"));
  return bus.isConnected() &&
         bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
         bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

// An X server of its own, when Xvfb is installed.
bool startDisplay(Session& session) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return false;
  session.display.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
  if (!session.display.waitForStarted(5000) || !session.display.waitForReadyRead(10000)) return false;
  session.displayName = QStringLiteral(":") + QString::fromUtf8(session.display.readLine()).trimmed();
  return true;
}

// Qt's application object, for the bus and the child processes; made once and kept.
void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "idle-bench";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

void measure(benchmark::State& state, const char* platform) {
  ensureApplication();
  const char* secondsText = std::getenv("ORVELLA_IDLE_SECONDS");
  const double seconds = secondsText ? std::atof(secondsText) : 10;
  StandInWatcher watcher;
  Session session;
  if (!startBus(session, watcher)) {
    state.SkipWithError("no private session bus (dbus-daemon)");
    return;
  }
  const bool x11 = std::string(platform) == "xcb";
  if (x11 && !startDisplay(session)) {
    state.SkipWithError("no X server (Xvfb) to start");
    return;
  }
  QTemporaryDir home;
  for (const char* dir : {"config/orvella", "data", "runtime", "extensions"}) QDir(home.path()).mkpath(dir);
  QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Not the first launch: no help window.
  QFile defaults(home.filePath("config/orvella/defaults.json"));
  defaults.open(QIODevice::WriteOnly);
  defaults.write(R"({"onboarding.coachmark.v1": true})");
  defaults.close();

  for (auto _ : state) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
      if (name.startsWith("XDG_") || name.startsWith("ORVELLA_") || name.startsWith("PIPEWIRE_") ||
          name == "DISPLAY" || name == "WAYLAND_DISPLAY") {
        env.remove(name);
      }
    }
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("ORVELLA_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("ORVELLA_SYSEXT_DIR", home.filePath("extensions"));
    env.insert("PIPEWIRE_RUNTIME_DIR", home.filePath("runtime"));  // no PipeWire session there
    env.insert("ORVELLA_SIMULATED_CAMERA", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", session.address);
    env.insert("QT_QPA_PLATFORM", platform);
    // A desktop session, not a headless run (which counts the panel as open).
    if (x11) {
      env.insert("DISPLAY", session.displayName);
    } else {
      env.insert("WAYLAND_DISPLAY", "orvella-bench-none");
    }
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    const char* other = std::getenv("ORVELLA_IDLE_PROGRAM");
    program.start(QString::fromLocal8Bit(other ? other : ORVELLA_PROGRAM), {});
    QByteArray output;
    const bool running = pumpUntil(30000, [&] {
      output += program.readAll();
      return output.contains("Orvella running") || program.state() == QProcess::NotRunning;
    });
    if (!running || program.state() == QProcess::NotRunning) {
      state.SkipWithError(("the program did not start: " + output.toStdString()).c_str());
      return;
    }
    pumpUntil(3000, [] { return false; });  // settles: the tray icon, the first timers
    const qint64 pid = program.processId();
    const auto before = sampleThreads(pid);
    const double cpuBefore = cpuSeconds(pid);
    pumpUntil(static_cast<int>(seconds * 1000), [] { return false; });
    const auto after = sampleThreads(pid);
    const double cpu = cpuSeconds(pid) - cpuBefore;

    double total = 0, busiest = 0;
    std::string busiestName;
    for (const auto& [tid, s] : after) {
      auto it = before.find(tid);
      if (it == before.end()) continue;
      const double rate = double(s.switches - it->second.switches) / seconds;
      total += rate;
      if (rate > busiest) busiest = rate, busiestName = s.name + " " + tid;
      if (rate > 0.05) std::printf("  %-8s %-20s %6s %8.1f wake-ups/s\n", platform, s.name.c_str(), tid.c_str(), rate);
    }
    std::fflush(stdout);
    state.counters["busiest_thread"] = busiest;
    state.counters["total"] = total;
    state.counters["cpu_percent"] = cpu / seconds * 100;
    state.counters["busiest_vs_goal"] = busiest / 1.0;
    state.SetLabel("busiest: " + busiestName);

    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("idle-bench"));
  session.bus.terminate();
  session.bus.waitForFinished(5000);
  if (x11) {
    session.display.terminate();
    session.display.waitForFinished(5000);
  }
}

void BM_IdleX11(benchmark::State& state) { measure(state, "xcb"); }

BENCHMARK(BM_IdleX11)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

#include "IdleWakeups_bench.moc"
