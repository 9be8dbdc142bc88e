#include "app/shell/OrvellaApp.h"

#include "app/audio/AudioInputManager.h"
#include "app/panels/MenuBarView.h"
#include "app/shell/DebugLog.h"
#include "app/shell/PresetStore.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UpdaterManager.h"
#include "app/video/CameraManager.h"

namespace orvella {

OrvellaApp::OrvellaApp(desktop::Desktop& desktop, RootViewFactory rootView)
    : statusItem_(desktop.makeStatusItem(tr("Orvella"), QStringLiteral("video.badge.waveform"))) {
  createModelObjects();
  // The first use of the shared updater creates it and starts the update framework.
  environment_.updater = &UpdaterManager::shared();
  if (!rootView) rootView = [](const PanelEnvironment& env) { return new MenuBarView(env); };
  statusItem_->setContent(rootView(environment_));
  // Without a tray there is no icon to click: the window is how the user meets the program.
  if (statusItem_->isWindowMode()) statusItem_->showPanel();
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
  // An open panel's closing would reach the model objects, which go before the status item: the
  // views go first, and the engines stop below, whatever the panel or the virtual devices' users
  // would ask for.
  statusItem_->setContent(nullptr);
  statusItem_->closePanel();
  camera_->shutDown();
  audio_->shutDown();
}

void OrvellaApp::createModelObjects() {
  // Once each, for the life of the process, in this order: the camera manager, the audio input
  // manager, the preset store (which loads the preset file). Creating them starts their own
  // observers and timers but no capture; capture follows the panel and the virtual devices' users.
  camera_ = std::make_unique<CameraManager>();
  environment_.camera = camera_.get();
  audio_ = std::make_unique<AudioInputManager>();
  environment_.audio = audio_.get();
  presets_ = std::make_unique<PresetStore>();
  environment_.presets = presets_.get();
}

}  // namespace orvella
