#pragma once
// The meter tap's work on each processed buffer (the compressor's output): it feeds the monitor
// ring while the processed voice goes to the virtual microphone and the user monitors it, hands
// channel 0 to the mic check's processed take and to the spectrum analyser, measures RMS and
// peak, and logs the first buffer of every engine build. What it measures goes to the main
// thread as a Reading.
//
// Threads: process() on the engine's tap queue only, one call at a time (the analyser is used
// there alone). setFeedsMonitor() and setLoggedFirstBuffer() are called on the main thread while
// no tap buffer can arrive (before the engine starts, after its tap was removed); both are
// atomics so that the hand-over needs no lock. The monitor ring and the mic check take their own
// locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/audio/AudioRingBuffer.h"
#include "app/audio/SpectrumAnalyzer.h"
#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

class MicCheck;

class MeterTap {
 public:
  struct Reading {
    float levelDB = -120;  // RMS of channel 0, floor −120
    float peakDB = -120;   // peak of channel 0, floor −120
    std::optional<SpectrumAnalyzer::Levels> bands;
  };

  MeterTap(std::shared_ptr<AudioRingBuffer> monitorRing, std::shared_ptr<MicCheck> micCheck);

  // None for a buffer without float data or without frames.
  std::optional<Reading> process(const AudioPCMBuffer& buffer);

  void setFeedsMonitor(bool feeds) { feedsMonitor_.store(feeds); }
  bool feedsMonitor() const { return feedsMonitor_.load(); }
  void setLoggedFirstBuffer(bool logged) { loggedFirstBuffer_.store(logged); }

 private:
  const std::shared_ptr<AudioRingBuffer> monitorRing_;
  const std::shared_ptr<MicCheck> micCheck_;
  SpectrumAnalyzer analyzer_;
  std::atomic<bool> feedsMonitor_{false};
  std::atomic<bool> loggedFirstBuffer_{false};
};

}  // namespace orvella
