#include "app/shell/OrvellaApp.h"

#include <QTimer>

#include "app/audio/AudioInputManager.h"
#include "app/panels/MenuBarView.h"
#include "app/shell/DebugLog.h"
#include "app/shell/PresetStore.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UpdaterManager.h"
#include "app/video/CameraManager.h"
#include "platform/videocapture/FFmpeg.h"

namespace orvella {

OrvellaApp::OrvellaApp(desktop::Desktop& desktop, RootViewFactory rootView)
    : statusItem_(desktop.makeStatusItem(tr("Orvella"), QStringLiteral("video.badge.waveform"))) {
  planLaunch({}, std::move(rootView));
  finishLaunching();
  // Without a tray there is no icon to click: the window is how the user meets the program.
  if (statusItem_->isWindowMode()) statusItem_->showPanel();
}

OrvellaApp::OrvellaApp(desktop::Desktop& desktop, LaunchSteps launch, RootViewFactory rootView)
    : statusItem_(desktop.makeStatusItem(tr("Orvella"), QStringLiteral("video.badge.waveform"))) {
  planLaunch(std::move(launch), std::move(rootView));
  if (statusItem_->isWindowMode()) {
    finishLaunching();
    statusItem_->showPanel();
    return;
  }
  // The tray asks for the icon's picture and title as soon as the item registers; it gets its
  // answer before the first step when it asks within this time, else between two steps.
  QTimer::singleShot(kTrayAnswerMs, this, &OrvellaApp::continueLaunching);
}

void OrvellaApp::planLaunch(LaunchSteps launch, RootViewFactory rootView) {
  // The panel is never shown without its content: wanting it finishes the launch first.
  connect(statusItem_.get(), &desktop::StatusItem::panelWanted, this, &OrvellaApp::finishLaunching);
  if (launch.devices) steps_.push_back(std::move(launch.devices));
  // Once each, for the life of the process, in this order: the camera manager, the audio input
  // manager, the preset store (which loads the preset file). Creating them starts their own
  // observers and timers but no capture; capture follows the panel and the virtual devices' users.
  steps_.push_back([this] {
    camera_ = std::make_unique<CameraManager>();
    environment_.camera = camera_.get();
  });
  steps_.push_back([this] {
    audio_ = std::make_unique<AudioInputManager>();
    environment_.audio = audio_.get();
  });
  steps_.push_back([this] {
    presets_ = std::make_unique<PresetStore>();
    environment_.presets = presets_.get();
  });
  steps_.push_back([this, rootView = std::move(rootView)]() mutable {
    // The first use of the shared updater creates it and starts the update framework.
    environment_.updater = &UpdaterManager::shared();
    if (!rootView) rootView = [](const PanelEnvironment& env) { return new MenuBarView(env); };
    statusItem_->setContent(rootView(environment_));
  });
  // The panel's window made and laid out while nothing waits for it: its first opening is then
  // as quick as a later one.
  steps_.push_back([this] { statusItem_->preparePanel(); });
  if (launch.launched) steps_.push_back(std::move(launch.launched));
}

void OrvellaApp::runStep() {
  inStep_ = true;
  steps_[nextStep_++]();
  inStep_ = false;
}

void OrvellaApp::continueLaunching() {
  if (shutDown_ || isLaunched()) return;
  runStep();
  if (!isLaunched()) QMetaObject::invokeMethod(this, &OrvellaApp::continueLaunching, Qt::QueuedConnection);
}

void OrvellaApp::finishLaunching() {
  if (inStep_) return;  // a step's own work wanted the panel: the launch goes on after it
  while (!shutDown_ && !isLaunched()) runStep();
}

void OrvellaApp::showPanelOnLaterStarts(SingleInstance& instance) {
  connect(&instance, &SingleInstance::showRequested, this, [this] {
    DebugLog::log("app: started again, showing the panel");
    statusItem_->showPanel();
  });
}

OrvellaApp::~OrvellaApp() { shutDown(); }

void OrvellaApp::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  // The libraries' background load (which the launch's last step starts) ends first: one under
  // way is waited for, one not yet begun never begins, so that the libraries' constructors never
  // run on one thread while the process ends on another.
  ff::settlePreload();
  // An open panel's closing would reach the model objects, which go before the status item: the
  // views go first, and the engines stop below, whatever the panel or the virtual devices' users
  // would ask for.
  statusItem_->setContent(nullptr);
  statusItem_->closePanel();
  // A launch that had not finished goes no further.
  if (camera_) camera_->shutDown();
  if (audio_) audio_->shutDown();
}

}  // namespace orvella
