/*
 * Measures each processed buffer on the tap queue. It copies the buffer to the monitor ring while
 * monitoring is on, gives channel 0 to the mic check and the spectrum analyser, and returns
 * channel 0's RMS and peak in dBFS.
 */
#include "app/audio/MeterTap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/audio/MicCheck.h"
#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

// Uses the same scale as GainCalibration::peakDecibels: 1e-7 would be −140, so −120 is the floor.
float decibels(float linear) { return std::max(-120.0f, 20.0f * std::log10(std::max(1e-7f, linear))); }

}  // namespace

MeterTap::MeterTap(std::shared_ptr<AudioRingBuffer> monitorRing, std::shared_ptr<MicCheck> micCheck)
    : monitorRing_(std::move(monitorRing)), micCheck_(std::move(micCheck)) {}

std::optional<MeterTap::Reading> MeterTap::process(const AudioPCMBuffer& buffer) {
  const float* const* channels = buffer.floatChannelData();
  if (!channels) return std::nullopt;
  // The ring write comes before the frame check, while the mic check and the measurements run only
  // on buffers with frames.
  if (feedsMonitor_.load()) monitorRing_->write(buffer);
  const std::uint32_t n = buffer.frameLength();
  if (n == 0) return std::nullopt;
  const float* samples = channels[0];
  micCheck_->appendProcessed(samples, n);

  float peak = 0;
  float sumOfSquares = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float x = samples[i];
    if (std::fabs(x) > peak) peak = std::fabs(x);  // a NaN never raises it
    sumOfSquares += x * x;
  }
  Reading reading;
  // A NaN sample makes the RMS NaN. std::max(1e-7f, NaN) returns 1e-7, so the level reads −120.
  reading.levelDB = decibels(std::sqrt(sumOfSquares / static_cast<float>(n)));
  reading.peakDB = decibels(peak);
  reading.bands = analyzer_.process(samples, n, buffer.format().sampleRate);

  // exchange returns the previous flag, so only the first buffer after setLoggedFirstBuffer(false)
  // logs.
  if (!loggedFirstBuffer_.exchange(true)) {
    DebugLog::log("process tap firing, first buffer frames=" + std::to_string(n) +
                  " rms=" + logNumber(reading.levelDB) + " peak=" + logNumber(reading.peakDB));
  }
  return reading;
}

}  // namespace orvella
