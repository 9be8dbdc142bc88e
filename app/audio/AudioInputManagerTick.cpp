// AudioInputManager: the 0.7 s tick, in its fixed order: the virtual-microphone consumer poll,
// the click-statistics log, the auto-level step, then the reset of the tap's peak.
#include "app/audio/AudioInputManager.h"
#include "app/shell/DebugLog.h"

namespace orvella {

void AudioInputManager::autoLevelTick() {
  pollVirtualMicConsumers();
  logClickSuppressorStats();
  if (autoLevelEnabled_ && processEngine_ && gainAdjustable_ && !calibrating_) {
    if (auto target = autoLevel_.step(recentPeak_, gain_)) setGain(*target);
  }
  recentPeak_ = -120;
}

void AudioInputManager::pollVirtualMicConsumers() {
  std::optional<AudioObjectID> microphone;
  if (sendToVirtualMic_ && virtualMicInstalled_) microphone = virtualMicDeviceID();
  auto outcome = consumerMonitor_->poll(microphone, virtualMicConsumerActive_);
  if (!outcome.changed) return;
  setVirtualMicConsumerActive(outcome.active);
  if (outcome.logLine) DebugLog::log(*outcome.logLine);
  rebuildEngine();
}

void AudioInputManager::logClickSuppressorStats() {
  clickStatistics_.tick(*noiseChain_, noise_.clickSuppressionEnabled && processEngine_ != nullptr);
}

}  // namespace orvella
