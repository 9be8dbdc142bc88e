// AudioInputManager: installing and updating the virtual microphone driver, and the audio host
// that serves it.
#include "app/audio/AudioInputManager.h"

#include "platform/runtime/Dispatch.h"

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
    const bool installed = !failure;
    if (failure) weak->setEngineStatus(std::move(failure));
    weak->refreshDevices();
    if (installed && weak->micDriverInstaller_->keepsAudioServer()) weak->expectVirtualMic();
  });
}

void AudioInputManager::startAudioServer() {
  QPointer<AudioInputManager> weak(this);
  micDriverInstaller_->startAudioServer([weak](std::optional<std::string> failure) {
    if (weak && failure) weak->setEngineStatus(std::move(failure));
  });
}

void AudioInputManager::expectVirtualMic() {
  // The host runs, so the microphone should appear within moments; a card that keeps offering the
  // installation without a word would leave the user guessing.
  QPointer<AudioInputManager> weak(this);
  rt::DispatchQueue::main().asyncAfter(rt::seconds(kVirtualMicAppearanceSeconds), [weak] {
    if (weak && !weak->virtualMicInstalled_ && !weak->installingVirtualMic_) {
      weak->setEngineStatus(kVirtualMicMissingStatus);
    }
  });
}

void AudioInputManager::refreshMicDriverUpdateStatus() {
  setMicDriverUpdateAvailable(micDriverInstaller_->updateAvailable(virtualMicInstalled_));
}

}  // namespace orvella
