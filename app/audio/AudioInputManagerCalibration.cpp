// AudioInputManager: the gain calibration. While it runs, the capture sink's peaks drive the
// published level, held speech peak and noise floor; when it ends, the device's digital stage
// and the makeup gain bring speech peaks towards −12 dBFS.
#include "app/audio/AudioInputManager.h"
#include "app/audio/GainCalibration.h"
#include "app/shell/DebugLog.h"

namespace orvella {

std::function<void(float)> AudioInputManager::calibrationTracker() {
  QPointer<AudioInputManager> weak(this);
  return [weak](float linearPeak) {
    // Capture queue: one conversion and one main-thread task per buffer.
    const float decibels = GainCalibration::peakDecibels(linearPeak);
    rt::DispatchQueue::main().async([weak, decibels] {
      if (weak) weak->trackCalibrationLevel(decibels);
    });
  };
}

void AudioInputManager::trackCalibrationLevel(float decibels) {
  if (!calibrating_) return;
  const auto next = GainCalibration::track(
      {calibrationLevelDB_, calibrationSpeechPeakDB_, calibrationNoiseFloorDB_}, decibels);
  setCalibrationLevelDB(next.level);
  setCalibrationNoiseFloorDB(next.noiseFloor);
  setCalibrationSpeechPeakDB(next.speechPeak);
}

void AudioInputManager::startCalibration() {
  setCalibrationLevelDB(-120);
  setCalibrationSpeechPeakDB(-120);
  setCalibrationNoiseFloorDB(0);
  if (gainAdjustable_) setGainDecibels(0);
  setCalibrationZone(GainCalibration::zone(gainRangeDecibels()));
  setCalibrating(true);
}

void AudioInputManager::stopCalibration() {
  setCalibrating(false);
  if (!gainAdjustable_) return;
  const auto result = GainCalibration::evaluate(calibrationSpeechPeakDB_, calibrationNoiseFloorDB_, gainRangeDecibels());
  if (!result) return;
  setGainDecibels(result->stageDB);
  setMakeupGainDB(result->makeupDB());
  setCalibrationSummary(GainCalibration::summary(*result, makeupGainDB_));
  DebugLog::log(GainCalibration::logLine(*result, gain_, makeupGainDB_));
}

}  // namespace orvella
