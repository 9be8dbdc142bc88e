// The Orvella program. On a desktop it is a status-item (tray) application; without a display, or
// with --headless, it runs on the offscreen platform against the simulated desktop and reports to
// the terminal: there the panel counts as open, so the audio engine runs on the simulated default
// devices and its meters are printed once a second, and the camera side captures the simulated
// camera (the machine's webcam when V4L2 offers one) and sends it to the virtual camera (activating the camera extension when it is not
// installed), with its state printed once a second. --run-seconds N ends it after N seconds.
#include <QApplication>
#include <QBuffer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/audio/AudioInputManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DebugLog.h"
#include "app/shell/LaunchLine.h"
#include "app/shell/OrvellaApp.h"
#include "app/shell/SingleInstance.h"
#include "app/video/CameraManager.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VirtualCameraManager.h"
#include "platform/audioserver/AudioHostService.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/QtDesktop.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/desktop/SymbolImage.h"
#include "platform/login/XdgApplicationEntry.h"
#include "platform/mediaio/RuntimeFolder.h"
#include "platform/pipewire/AudioBackend.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/update/QtUserDriver.h"
#include "platform/update/StandardFeedSource.h"
#include "platform/update/UpdaterController.h"
#include "platform/usb/CombinedUsbHost.h"
#include "platform/usb/V4L2UvcHost.h"
#include "platform/videocapture/FFmpeg.h"
#include "platform/videocapture/MediaIOCaptureProvider.h"
#include "platform/videocapture/V4L2Cameras.h"
#include "platform/videocapture/VideoCaptureSystem.h"

namespace {

// SIGINT and SIGTERM write a byte here; the event loop wakes for it (and for nothing else).
int gStopPipe[2] = {-1, -1};

void requestStop(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gStopPipe[1], &byte, 1);
}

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

// What a headless run does in place of the user at the panel: the camera tab is open, the camera
// extension is activated when it is not installed, and sending to the virtual camera is on.
void openCameraSide(orvella::CameraManager& camera) {
  camera.setPanelVisible(true);
  if (camera.virtualCamera().status().kind() == orvella::VirtualCameraStatus::Kind::notInstalled) {
    camera.virtualCamera().installExtension();
  }
  camera.setVirtualCameraSendEnabled(true);
}

// One line of the camera side's state, for the terminal of a headless run: the selected camera,
// the preview and how many previews (every second frame) arrived since the last line, while a
// background treatment is on how many person masks the segmentation made since then, and the
// virtual camera.
void printCameraState(const orvella::CameraManager& camera, int previews, std::int64_t personMasks) {
  std::string name = "no camera";
  for (const auto& c : camera.cameras()) {
    if (c.id == camera.selectedCameraID()) name = c.name;
  }
  const orvella::PreviewImage preview = camera.pipeline().previewImage();
  const orvella::VirtualCameraStatus status = camera.virtualCamera().status();
  const char* statusText = "not installed";
  switch (status.kind()) {
    case orvella::VirtualCameraStatus::Kind::notInstalled: break;
    case orvella::VirtualCameraStatus::Kind::installing: statusText = "installing"; break;
    case orvella::VirtualCameraStatus::Kind::awaitingApproval: statusText = "awaiting approval"; break;
    case orvella::VirtualCameraStatus::Kind::installed: statusText = "installed"; break;
    case orvella::VirtualCameraStatus::Kind::error: statusText = status.errorMessage().c_str(); break;
  }
  std::string background;
  if (camera.pipeline().adjustments().needsBackgroundPass()) {
    background = "  background pass " + std::to_string(personMasks) + " person masks/s";
  }
  std::printf("camera: %s  preview %dx%d  %d previews/s%s  Orvella Camera %s, %s\n", name.c_str(), preview.width(),
              preview.height(), previews, background.c_str(), statusText,
              camera.virtualCamera().sinkConnected() ? "receiving our frames" : "not receiving");
  std::fflush(stdout);
}

double runSeconds(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--run-seconds") return std::atof(argv[i + 1]);
  }
  return 0;
}

// The cameras to film: the machine's webcams (V4L2) when it has one, else the simulated webcam,
// after which webcams plugged in later still appear. The webcams' hardware controls go through
// their V4L2 nodes (the kernel's uvcvideo holds their USB control interface); beside the simulated
// webcam both hosts are asked. ORVELLA_SIMULATED_CAMERA=1 keeps to the simulated one. Returns what
// the log says.
std::string chooseCameras() {
  const char* simulated = std::getenv("ORVELLA_SIMULATED_CAMERA");
  if (simulated && std::string(simulated) == "1") return "simulated (ORVELLA_SIMULATED_CAMERA=1)";
  auto webcams = orvella::V4L2Cameras::create();
  auto webcamControls = std::make_shared<orvella::usb::V4L2UvcHost>();
  const std::size_t count = webcams->devices().size();
  if (count == 0) {
    auto system = orvella::VideoCaptureSystem::shared();
    system->addProvider(webcams);
    system->setUsbHost(std::make_shared<orvella::usb::CombinedUsbHost>(
        std::vector<std::shared_ptr<orvella::usb::UsbHost>>{system->usbHost(), webcamControls}));
    return "simulated (no V4L2 camera)";
  }
  auto system = orvella::VideoCaptureSystem::create();
  system->addProvider(webcams);
  system->addProvider(std::make_shared<orvella::MediaIOCaptureProvider>(orvella::MediaIOSystem::shared()));
  system->setUsbHost(webcamControls);
  orvella::VideoCaptureSystem::setShared(system);
  return "V4L2 (" + std::to_string(count) + ")";
}

// The application menu's entry, how a desktop without a tray reaches the program again.
void installApplicationMenuEntry() {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  orvella::desktop::SymbolImage::applicationPixmap(QStringLiteral("video.badge.waveform"), 256).save(&buffer, "PNG");
  if (!orvella::login::XdgApplicationEntry::install(QCoreApplication::applicationFilePath(), png)) {
    orvella::DebugLog::log("app: the application menu entry could not be written");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool headless = hasArgument(argc, argv, "--headless") || (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"));
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A shell without a login session has no runtime folder: Qt would warn and make one of its own
  // under /tmp. It gets the private folder Orvella keeps its sockets in instead.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    if (auto folder = orvella::RuntimeFolder::base()) qputenv("XDG_RUNTIME_DIR", QByteArray(folder->c_str()));
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName(QStringLiteral("Orvella"));
  // The windows name the menu entry they belong to, so that docks and task bars tie them to it:
  // on Wayland as their application id, on X beside the class "Orvella" (the application's name,
  // which is also the entry's StartupWMClass).
  QGuiApplication::setDesktopFileName(
      QString::fromLatin1(orvella::login::XdgApplicationEntry::kEntryName).chopped(int(sizeof(".desktop")) - 1));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORVELLA_VERSION));
  // One Orvella per user: a later start shows the running one's panel and ends here. "Already
  // running" is said only when another process holds the lock; a runtime folder that cannot hold
  // it is named, with what is wrong with it.
  std::string folderError;
  const auto folder = orvella::RuntimeFolder::base(&folderError);
  if (!folder) {
    std::fprintf(stderr, "Orvella cannot start: its runtime folder %s.\n", folderError.c_str());
    return 1;
  }
  auto instance = std::make_unique<orvella::SingleInstance>(*folder);
  switch (instance->claim()) {
    case orvella::SingleInstance::Claim::thisProcess: break;
    case orvella::SingleInstance::Claim::anotherProcess:
      if (instance->askRunningInstanceToShow(5000)) {
        std::printf("Orvella is already running; its panel opens.\n");
        return 0;
      }
      std::fprintf(stderr, "Orvella is already running but does not answer.\n");
      return 1;
    case orvella::SingleInstance::Claim::failed:
      std::fprintf(stderr, "Orvella cannot start: its runtime folder %s.\n", instance->failure().c_str());
      return 1;
  }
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

  // The handlers only write to a pipe, which the event loop watches.
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(gStopPipe[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
  }

  // The tray icon first, then, step by step from the event loop, the devices, the model objects
  // and the panel (OrvellaApp). Headless, everything is there before the loop runs.
  orvella::AudioBackend audioBackend;
  std::string cameras;
  std::shared_ptr<orvella::audioserver::AudioHostService> audioHost;
  QTimer pipewireRejoin;
  orvella::AppDelegate delegate;
  orvella::OrvellaApp::LaunchSteps launch;
  launch.devices = [&] {
    // The audio devices: the PipeWire session's when one answers, else the simulated default
    // microphone and speakers.
    audioBackend = orvella::startAudioBackend();
    orvella::DebugLog::log("audio: devices " + audioBackend.description +
                           (audioBackend.simulated ? ", the microphone plays " + audioBackend.simulatedDevices.microphoneSignal
                                                   : std::string()));
    // On a PipeWire session the installed driver's audio host must run for "Orvella Mic" to be
    // there: the program sees to it (AudioHostService), and ends the host if it started one itself.
    if (!audioBackend.simulated) {
      orvella::audioserver::AudioHostService::Options hostOptions;
      hostOptions.published = [hardware = audioBackend.hardware] {
        const orvella::AudioPropertyValue uid = std::string(orvella::AudioInputManager::kVirtualMicDeviceUID);
        std::uint32_t id = 0;
        hardware->getPropertyData(orvella::kAudioObjectSystemObject,
                                  {orvella::kAudioHardwarePropertyTranslateUIDToDevice,
                                   orvella::kAudioObjectPropertyScopeGlobal, orvella::kAudioObjectPropertyElementMain},
                                  id, &uid);
        return id != 0;
      };
      hostOptions.report = [](const std::string& line) { orvella::DebugLog::log("audio host: " + line); };
      audioHost = std::make_shared<orvella::audioserver::AudioHostService>(std::move(hostOptions));
      orvella::audioserver::AudioHostService::setShared(audioHost);
    }
    // A PipeWire session that restarts is joined again; its devices come back into the lists.
    QObject::connect(&pipewireRejoin, &QTimer::timeout, [&audioBackend] {
      if (orvella::rejoinLostPipeWireSession(audioBackend)) orvella::DebugLog::log("audio: joined the PipeWire session again");
    });
    pipewireRejoin.start(2000);

    orvella::VideoPipeline::useFrameThreadBudget();
    cameras = chooseCameras();
    orvella::DebugLog::log("video: cameras " + cameras);
  };
  launch.launched = [&] {
    // The video libraries load in the background now, not when the first webcam frame or movie
    // needs them (a quit ends that load first: OrvellaApp::shutDown()).
    orvella::ff::preload();
    if (!headless) installApplicationMenuEntry();
    orvella::DebugLog::log("app: launched headless=" + orvella::logBool(headless));
    std::printf("%s\n", orvella::launchLine(headless, cameras, audioBackend.description).c_str());
    std::fflush(stdout);
    // The first-launch bubble is for someone at a screen: a headless run leaves it (and the
    // setting that it was shown) for the first start on the desktop.
    if (!headless) delegate.applicationDidFinishLaunching();
  };
  orvella::OrvellaApp orvellaApp(*desktop, std::move(launch));
  orvellaApp.showPanelOnLaterStarts(*instance);
  if (headless) orvellaApp.finishLaunching();

  QTimer meterPrint;
  if (headless) {
    auto* audio = orvellaApp.environment().audio;
    audio->setPanelVisible(true);
    audio->rebuildEngine();
    auto* camera = orvellaApp.environment().camera;
    openCameraSide(*camera);
    auto previews = std::make_shared<int>(0);
    camera->pipeline().setPreviewImageChanged([previews] { ++*previews; });
    auto personMasks = std::make_shared<std::int64_t>(0);
    QObject::connect(&meterPrint, &QTimer::timeout, [audio, camera, previews, personMasks] {
      printAudioMeters(*audio);
      const std::int64_t masks = camera->pipeline().personMaskCount();
      printCameraState(*camera, std::exchange(*previews, 0), masks - std::exchange(*personMasks, masks));
    });
    meterPrint.start(1000);
  }

  if (double seconds = runSeconds(argc, argv); seconds > 0) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  }
  int status = app.exec();
  orvellaApp.shutDown();
  // Quit, SIGTERM and SIGINT all end the event loop; settings changed in the last moments are
  // still on their way to the disk.
  orvella::DefaultsStore::standard().flush();
  // The audio host Orvella started itself ends with it (one of the user's service manager runs on).
  if (audioHost) {
    orvella::audioserver::AudioHostService::setShared(nullptr);
    audioHost->stop();
  }
  orvella::DebugLog::flush();
  return status;
}
