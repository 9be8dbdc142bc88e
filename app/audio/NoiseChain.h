#pragma once
// The first processing stage of the voice, run in place on each render quantum: voice isolation
// (the installed denoiser on channel 0, copied to every channel) when it is on and loaded,
// otherwise one spectral suppressor per channel when noise reduction or click suppression is
// wanted; then the noise gate.
//
// Threads and locks:
//  - process(): the audio render thread only, one call at a time. It takes `lock_` twice at most
//    (the settings snapshot, the click-statistics merge) and only for those copies; it never
//    allocates. `gate_`, `suppressors_`, `suppressorsInUse_`, `wasSpectralActive_` and
//    `wasAIActive_` are touched only there.
//  - settings, aiDenoiser and clickStats accessors: the main thread; `lock_` guards `settings_`,
//    `aiDenoiser_` and `clickStats_`.
//  - The render call holds its own reference to the denoiser, so installing another one while a
//    call runs is safe; the old one is destroyed by whichever thread drops it last.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/audio/ClickSuppressorStats.h"
#include "app/audio/NoiseGate.h"
#include "app/audio/NoiseSettings.h"
#include "app/audio/SpectralSuppressor.h"
#include "app/audio/StreamingDenoiser.h"
#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

class NoiseChain {
 public:
  // Builds a suppressor for every channel a buffer list can carry, so that process() never has to.
  NoiseChain();
  NoiseChain(const NoiseChain&) = delete;
  NoiseChain& operator=(const NoiseChain&) = delete;

  NoiseSettings settings() const;
  void setSettings(const NoiseSettings& settings);

  std::shared_ptr<StreamingDenoiser> aiDenoiser() const;
  void setAIDenoiser(std::shared_ptr<StreamingDenoiser> denoiser);

  // Statistics of the first channel's click suppressor since they were last taken.
  ClickSuppressorStats clickStats() const;
  void setClickStats(const ClickSuppressorStats& stats);
  // Reads and zeroes the statistics within one hold of the lock.
  ClickSuppressorStats takeClickStats();

  // Every buffer of the list is one non-interleaved channel of `frames` float samples; buffers
  // with a null data pointer are left out. sampleRate drives the gate's timing.
  void process(AudioBufferList* buffers, std::int64_t frames, float sampleRate);

 private:
  NoiseGate gate_;
  std::array<std::unique_ptr<SpectralSuppressor>, kMaxAudioBuffers> suppressors_;
  std::size_t suppressorsInUse_ = 0;
  mutable std::mutex lock_;
  NoiseSettings settings_;
  ClickSuppressorStats clickStats_;
  std::shared_ptr<StreamingDenoiser> aiDenoiser_;
  bool wasSpectralActive_ = false;
  bool wasAIActive_ = false;
};

}  // namespace orvella
