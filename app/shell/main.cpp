// The Orvella program. On a desktop it is a status-item (tray) application; without a display, or
// with --headless, it runs on the offscreen platform against the simulated desktop and reports to
// the terminal: there the panel counts as open, so the audio engine runs on the simulated default
// devices and its meters are printed once a second. --run-seconds N ends it after N seconds.
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/audio/AudioInputManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DebugLog.h"
#include "app/shell/OrvellaApp.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/QtDesktop.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/pipewire/AudioBackend.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/update/QtUserDriver.h"
#include "platform/update/StandardFeedSource.h"
#include "platform/update/UpdaterController.h"

namespace {

std::atomic<bool> gStopRequested{false};

bool hasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == name) return true;
  }
  return false;
}

// One line of the audio meters, for the terminal of a headless run.
void printAudioMeters(const orvella::AudioInputManager& audio) {
  if (const auto& status = audio.engineStatus()) {
    std::printf("audio: %s\n", status->c_str());
  } else {
    std::printf("audio: level %6.1f dBFS  peak %6.1f dBFS%s\n", static_cast<double>(audio.levelDB()),
                static_cast<double>(audio.peakDB()), audio.clipped() ? "  CLIPPED" : "");
  }
  std::fflush(stdout);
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
  QCoreApplication::setApplicationName(QStringLiteral("Orvella"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORVELLA_VERSION));
  orvella::rt::installQtMainQueue();
  orvella::LaunchArguments::set(argc, argv);
  orvella::DefaultsStore::setStandard(
      std::make_shared<orvella::FileDefaults>(orvella::FileDefaults::defaultLocation()));

  std::shared_ptr<orvella::desktop::Desktop> desktop;
  if (headless) {
    desktop = orvella::desktop::SimulatedDesktop::withStandardScene();
  } else {
    desktop = std::make_shared<orvella::desktop::QtDesktop>();
  }
  orvella::desktop::Desktop::setCurrent(desktop);
  orvella::update::UpdaterController::setStandardConfiguration({
      ORVELLA_UPDATE_FEED,
      ORVELLA_VERSION,
      std::make_shared<orvella::update::StandardFeedSource>(),
      std::make_shared<orvella::update::QtUserDriver>(QStringLiteral("Orvella")),
  });

  // The handlers only set a flag; the event loop notices it.
  std::signal(SIGINT, [](int) { gStopRequested = true; });
  std::signal(SIGTERM, [](int) { gStopRequested = true; });
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, [] {
    if (gStopRequested) QCoreApplication::quit();
  });
  stopPoll.start(100);

  // The audio devices: the PipeWire session's when one answers, else the simulated default
  // microphone and speakers.
  const orvella::AudioBackend audioBackend = orvella::startAudioBackend();
  orvella::DebugLog::log("audio: devices " + audioBackend.description +
                         (audioBackend.simulated ? ", the microphone plays " + audioBackend.simulatedDevices.microphoneSignal
                                                 : std::string()));

  orvella::OrvellaApp orvellaApp(*desktop);
  orvella::AppDelegate delegate;

  orvella::DebugLog::log("app: launched headless=" + orvella::logBool(headless));
  std::printf("Orvella running%s; audio devices: %s\n", headless ? " headless on the simulated devices" : "",
              audioBackend.description.c_str());
  std::fflush(stdout);

  QTimer meterPrint;
  if (headless) {
    auto* audio = orvellaApp.environment().audio;
    audio->setPanelVisible(true);
    audio->rebuildEngine();
    QObject::connect(&meterPrint, &QTimer::timeout, [audio] { printAudioMeters(*audio); });
    meterPrint.start(1000);
  }

  if (double seconds = runSeconds(argc, argv); seconds > 0) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  }
  delegate.applicationDidFinishLaunching();
  int status = app.exec();
  orvella::DebugLog::flush();
  return status;
}
