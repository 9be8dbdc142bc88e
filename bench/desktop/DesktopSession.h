#pragma once
// The desktop the program meets in the desktop benchmarks: an X server of its own (Xvfb) and a
// private session bus with a stand-in StatusNotifierItem tray, which Qt takes for a tray, so the
// program starts as a tray application with its panel closed. (Qt's offscreen platform has no tray
// at all: there the panel is a window that opens at launch.) No PipeWire session: the devices are
// simulated, the camera too; the program's home, settings and runtime folders are a temporary
// folder of the run.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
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

#include "platform/testing/ProgramEnvironment.h"

namespace orvella::bench {

// The StatusNotifierItem watcher a tray registers, with one host: enough for Qt to put its icon
// there. `registered` reports each item with the bus name it registered from.
class StandInWatcher final : public QObject, protected QDBusContext {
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
  void RegisterStatusNotifierItem(const QString& service) {
    items_ << service;
    // An item names its bus name, or only its object path (then the sender is the bus name).
    const bool path = service.startsWith(QLatin1Char('/'));
    emit registered(path ? message().service() : service,
                    path ? service : QStringLiteral("/StatusNotifierItem"));
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void registered(const QString& busName, const QString& objectPath);

 private:
  QStringList items_;
};

// How long a helper (the bus, the X server) may take to say it is ready: on a loaded machine Xvfb
// took more than 10 s to give its display number, and only a helper that ended or stayed silent
// this long counts as missing.
inline constexpr int kHelperStartMs = 120000;

struct Session {
  QProcess bus;
  QString address;
  QProcess display;
  QString displayName;
  QDBusConnection connection{QString()};
  QStringList objectPaths;  // the bench's objects on the bus
  QStringList services;

  ~Session() {
    if (connection.isConnected()) {
      // The objects first, here and now: the connection's own thread lets go of what is still
      // registered once disconnected, and would touch an object that the bench has deleted
      // meanwhile (it ended one run in three with SIGSEGV after the last launch).
      for (const QString& path : objectPaths) connection.unregisterObject(path);
      for (const QString& service : services) connection.unregisterService(service);
      QDBusConnection::disconnectFromBus(connection.name());
    }
    for (QProcess* p : {&bus, &display}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
    }
  }
};

// Starts `program` and reads the first line it prints, waiting while it runs for up to
// kHelperStartMs; the reason when it gave none.
inline QString firstLineOf(QProcess& process, const QString& program, const QStringList& arguments, QString& line) {
  process.start(program, arguments);
  if (!process.waitForStarted(kHelperStartMs)) return program + QStringLiteral(" did not start: ") + process.errorString();
  QElapsedTimer waited;
  waited.start();
  while (!process.canReadLine()) {
    if (process.state() == QProcess::NotRunning) {
      return program + QStringLiteral(" ended before it was ready: ") + QString::fromLocal8Bit(process.readAllStandardError());
    }
    if (waited.elapsed() > kHelperStartMs) {
      return program + QStringLiteral(" was not ready after %1 s").arg(kHelperStartMs / 1000);
    }
    process.waitForReadyRead(1000);
  }
  line = QString::fromUtf8(process.readLine()).trimmed();
  return {};
}

// A private session bus with the stand-in tray on it; the reason when there is none.
inline QString startBus(Session& session, StandInWatcher& watcher) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    return QStringLiteral("no private session bus (dbus-daemon is not installed)");
  }
  const QString error = firstLineOf(session.bus, QStringLiteral("dbus-daemon"),
                                    {"--session", "--nofork", "--print-address"}, session.address);
  if (!error.isEmpty()) return error;
  session.connection = QDBusConnection::connectToBus(session.address, QStringLiteral("desktop-bench"));
  if (!session.connection.isConnected()) return QStringLiteral("the bench cannot connect to its session bus");
  const QString path = QStringLiteral("/StatusNotifierWatcher");
  const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
  if (!session.connection.registerObject(path, &watcher,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
    return QStringLiteral("the stand-in tray cannot register on the session bus");
  }
  session.objectPaths << path;
  if (!session.connection.registerService(service)) return QStringLiteral("the stand-in tray cannot take its name");
  session.services << service;
  return {};
}

// An X server of its own; the reason when there is none (Xvfb not installed, or it ended or stayed
// silent). Its root is black, so a window's first drawing shows against it.
inline QString startDisplay(Session& session) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
    return QStringLiteral("no X server (Xvfb is not installed)");
  }
  QString number;
  const QString error = firstLineOf(session.display, QStringLiteral("Xvfb"),
                                    {"-displayfd", "1", "-nolisten", "tcp", "-br", "-screen", "0", "1280x800x24"},
                                    number);
  if (!error.isEmpty()) return error;
  session.displayName = QStringLiteral(":") + number;
  return {};
}

// Qt's application object, for the bus and the child processes; made once and kept.
inline void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "desktop-bench";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// The program's folders in `home`, as after an earlier launch (no first-launch help window).
inline void prepareHome(const QTemporaryDir& home) {
  ProgramEnvironment::makeFolders(home.path());
  QFile defaults(home.filePath("config/orvella/defaults.json"));
  defaults.open(QIODevice::WriteOnly);
  defaults.write(R"({"onboarding.coachmark.v1": true})");
}

// The program's environment: this session's display and bus, the folders in `home`, simulated
// devices. `platform` is Qt's platform ("xcb").
inline QProcessEnvironment programEnvironment(const QTemporaryDir& home, const Session& session, const char* platform) {
  QProcessEnvironment env = ProgramEnvironment::make(home.path(), session.address);
  env.insert("QT_QPA_PLATFORM", platform);
  // A desktop session, not a headless run (which counts the panel as open).
  if (std::string(platform) == "xcb") {
    env.insert("DISPLAY", session.displayName);
  } else {
    env.insert("WAYLAND_DISPLAY", "orvella-bench-none");
  }
  return env;
}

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

}  // namespace orvella::bench
