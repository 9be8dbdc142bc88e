#pragma once
// The first processing stage of the voice, run in place on each render quantum: voice isolation
// (the installed denoiser on channel 0, copied to every channel) when it is on and loaded,
// otherwise one spectral suppressor per channel when noise reduction or click suppression is
// wanted; then the noise gate.
//
// Lifecycle, as every processor it holds: prepare() makes the suppressors for a channel count and
// readies the gate and the denoiser for a rate, reset() clears their state, process() works in
// place.
//
// Threads:
//  - prepare() on the main thread while no render runs; process() and reset() on the audio render
//    thread only, one call at a time. process() takes no lock, allocates nothing and logs nothing:
//    the settings reach it through atomics, the denoiser through an atomic pointer, and the click
//    statistics leave through a queue made in advance.
//  - settings, aiDenoiser and clickStats accessors: the main thread (`lock_` guards the copies it
//    keeps; the render thread never takes it).
//  - setAIDenoiser() prepares the new denoiser, publishes it and, once no render call can still be
//    using the old one, drops the old one on the calling thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/audio/ClickSuppressorStats.h"
#include "app/audio/NoiseGate.h"
#include "app/audio/NoiseSettings.h"
#include "app/audio/SpectralSuppressor.h"
#include "app/audio/StreamingDenoiser.h"
#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/audio/buffers/SpscQueue.h"

namespace orvella {

class NoiseChain {
 public:
  // Prepared for every channel a buffer list can carry at 48 kHz.
  NoiseChain();
  ~NoiseChain();
  NoiseChain(const NoiseChain&) = delete;
  NoiseChain& operator=(const NoiseChain&) = delete;

  // Suppressors for `channels` channels (more are passed through unprocessed), the gate and the
  // denoiser at `sampleRate`, quanta of up to `maximumFrames`.
  void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames);
  void reset();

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
  // with a null data pointer are left out. sampleRate drives the gate's timing (a rate other than
  // the prepared one re-readies the gate, which allocates nothing).
  void process(AudioBufferList* buffers, std::int64_t frames, float sampleRate);

 private:
  void collectClickStats() const;  // with lock_ held

  // Render thread only (and prepare() while no render runs).
  NoiseGate gate_;
  std::array<std::unique_ptr<SpectralSuppressor>, kMaxAudioBuffers> suppressors_;
  std::size_t suppressorsPrepared_ = 0;
  std::size_t suppressorsInUse_ = 0;
  bool wasSpectralActive_ = false;
  bool wasAIActive_ = false;
  ClickSuppressorStats unsentClickStats_;
  std::int64_t maximumFrames_ = 4096;
  double sampleRate_ = 48000;

  // Settings as the render thread reads them.
  std::atomic<bool> gateEnabled_{false};
  std::atomic<float> gateThresholdDB_{-50};
  std::atomic<float> strength_{0};
  std::atomic<bool> clicks_{false};
  std::atomic<bool> aiEnabled_{false};
  std::atomic<StreamingDenoiser*> renderDenoiser_{nullptr};
  std::atomic<int> renderCalls_{0};  // process() calls in progress
  mutable SpscQueue<ClickSuppressorStats> clickStatsQueue_{64};

  mutable std::mutex lock_;  // main thread: the copies below
  NoiseSettings settings_;
  mutable ClickSuppressorStats clickStats_;
  std::shared_ptr<StreamingDenoiser> aiDenoiser_;
};

}  // namespace orvella
