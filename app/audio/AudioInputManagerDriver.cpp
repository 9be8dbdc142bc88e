// AudioInputManager: installing and updating the virtual microphone driver.
#include "app/audio/AudioInputManager.h"

namespace orvella {

void AudioInputManager::installVirtualMicDriver() {
  const auto carried = micDriverInstaller_->carriedDriver();
  if (!carried) {
    setEngineStatus(MicDriverInstaller::kMissingDriverStatus);
    return;
  }
  setInstallingVirtualMic(true);
  QPointer<AudioInputManager> weak(this);
  micDriverInstaller_->install(*carried, [weak](std::optional<std::string> failure) {
    if (!weak) return;
    weak->setInstallingVirtualMic(false);
    if (failure) weak->setEngineStatus(std::move(failure));
    weak->refreshDevices();
  });
}

void AudioInputManager::refreshMicDriverUpdateStatus() {
  setMicDriverUpdateAvailable(micDriverInstaller_->updateAvailable(virtualMicInstalled_));
}

}  // namespace orvella
