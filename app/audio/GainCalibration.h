#pragma once
// The arithmetic of the gain calibration: the tracker that follows the raw capture level while a
// calibration runs (held speech peak and noise floor), the target zone shown while it runs, and
// the result when it ends: the device's digital stage and the makeup gain that bring speech peaks
// to −12 dBFS without lifting the noise floor above −48 dBFS, with the summary and the log line.
// The audio manager owns the published values and writes the device; this holds no state.
//
// Threads: peakDecibels() on the capture queue; the rest wherever the caller runs (the main thread).
#include <optional>
#include <string>
#include <utility>

#include "platform/audio/devices/AudioHardwareTypes.h"

namespace orvella {

class GainCalibration {
 public:
  static constexpr float kDeliveryTargetDB = -12;
  static constexpr float kMaximumMakeupDB = 12;

  // What the tracker shows: the latest level, the held speech peak and the noise floor (dBFS).
  struct Levels {
    float level = -120;
    float speechPeak = -120;
    float noiseFloor = 0;
  };

  // The outcome of a calibration that heard speech.
  struct Result {
    float speech = 0;   // the held speech peak
    float floor = 0;    // the tracked noise floor
    float need = 0;     // what speech lacks to reach the target
    float trim = 0;     // what is applied: the need, capped so the floor stays clean
    float stageDB = 0;  // the device's digital stage: the trim up to the top of its range
    // The makeup gain for the rest of the trim, 0 ... 12 dB.
    float makeupDB() const;
  };

  // A capture buffer's linear peak in dBFS, floored at −120.
  static float peakDecibels(float linearPeak);
  // The levels after one more buffer at `decibels`.
  static Levels track(const Levels& levels, float decibels);
  // The upper end of the device's decibel range, at least 0; 0 without a range.
  static float rangeTop(const std::optional<AudioValueRange>& range);
  // The band in which speech peaks should lie while calibrating.
  static std::pair<float, float> zone(const std::optional<AudioValueRange>& range);
  // None when no speech was heard (the held peak at or below −50 dBFS).
  static std::optional<Result> evaluate(float speechPeak, float noiseFloor, const std::optional<AudioValueRange>& range);

  // "Calibrated: speech −30 dB, noise floor −70 dB → +18 dB trim → peaks ≈ −12 dBFS" and its kin.
  static std::string summary(const Result& result, float makeupDB);
  // The debug-log line, with the device's volume scalar read back after the stage was set.
  static std::string logLine(const Result& result, float scalar, float makeupDB);
};

}  // namespace orvella
