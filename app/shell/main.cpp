// The Orvella program. On a desktop it is a menu-bar (tray) application; without a display, or
// with --headless, it runs the same engines on the simulated default devices and reports to the
// terminal. --run-seconds N ends it after N seconds.
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/DebugLog.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/qt/QtMainQueue.h"

namespace {

std::atomic<bool> gStopRequested{false};

bool hasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == name) return true;
  }
  return false;
}

double runSeconds(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--run-seconds") return std::atof(argv[i + 1]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool headless = hasArgument(argc, argv, "--headless") || (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"));
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  orvella::rt::installQtMainQueue();
  orvella::LaunchArguments::set(argc, argv);
  orvella::DefaultsStore::setStandard(
      std::make_shared<orvella::FileDefaults>(orvella::FileDefaults::defaultLocation()));

  // The handlers only set a flag; the event loop notices it.
  std::signal(SIGINT, [](int) { gStopRequested = true; });
  std::signal(SIGTERM, [](int) { gStopRequested = true; });
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, [] {
    if (gStopRequested) QCoreApplication::quit();
  });
  stopPoll.start(100);

  orvella::DebugLog::log("app: launched headless=" + orvella::logBool(headless));
  std::printf("Orvella running%s\n", headless ? " headless on the simulated devices" : "");
  std::fflush(stdout);

  if (double seconds = runSeconds(argc, argv); seconds > 0) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  }
  int status = app.exec();
  orvella::DebugLog::flush();
  return status;
}
