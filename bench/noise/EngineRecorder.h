#pragma once
// Plays a recording through the program's own audio engine, built as the program builds it
// (capture session, capture ring, noise chain, hum filter, voice equaliser, compressor, main
// mixer), on a simulated microphone and simulated speakers under a virtual clock, and returns
// what the speakers received. A fresh manager with fresh settings serves each recording, so
// every run starts as a first launch with the given noise settings.
//
// Threads: one recorder per process (it owns the process's deterministic loop); main thread only.
#include <memory>
#include <vector>

#include "app/audio/NoiseSettings.h"

namespace orvella::bench {

class EngineRecorder {
 public:
  // The speakers play at the monitor volume: the engine's output is this much below its input.
  static constexpr double kMonitorVolume = 0.9;

  EngineRecorder();
  ~EngineRecorder();
  EngineRecorder(const EngineRecorder&) = delete;
  EngineRecorder& operator=(const EngineRecorder&) = delete;

  // 48 kHz mono in; the first channel the speakers received, as many frames as `take`.
  std::vector<float> record(const NoiseSettings& noise, const std::vector<float>& take);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvella::bench
