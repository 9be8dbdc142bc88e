#pragma once
// Loads the voice-isolation model when voice isolation is switched on and installs the finished
// denoiser into the noise chain; the audio manager's ensureAIDenoiser(justEnabled:) is ensure().
// A load is started only from idle, or from failed when voice isolation was just switched on;
// nothing is unloaded, cancelled or timed out, and a ready denoiser stays for the process's life.
//
// Threads: construct, call and destroy on the main queue. The model is built on the
// user-initiated global queue and the result installed back on the main queue (under the noise
// chain's lock), so neither the main nor the render thread waits for the load. The blocks hold
// the loader only weakly: a loader destroyed meanwhile drops the result, freeing its runtime.
// The noise chain must outlive the loader.
#include <functional>
#include <memory>

#include "app/audio/AIDenoiserState.h"
#include "app/audio/NoiseChain.h"
#include "app/audio/NoiseSettings.h"
#include "app/audio/StreamingDenoiser.h"

namespace orvella {

class AIDenoiserLoader {
 public:
  // Builds a denoiser for a reduction strength, or null when it cannot; runs on the loading queue.
  using Factory = std::function<std::shared_ptr<StreamingDenoiser>(float strength)>;
  // Told every new state (loading when a load starts, ready or failed when it ends).
  using StateObserver = std::function<void(AIDenoiserState)>;

  AIDenoiserLoader(NoiseChain& chain, StateObserver onStateChange, Factory factory = deepFilterDenoiser);
  AIDenoiserLoader(const AIDenoiserLoader&) = delete;
  AIDenoiserLoader& operator=(const AIDenoiserLoader&) = delete;

  AIDenoiserState state() const;
  // With voice isolation on in `noise`, starts a load unless one runs, a denoiser is installed,
  // or the last load failed and `justEnabled` is false (voice isolation was on already).
  void ensure(const NoiseSettings& noise, bool justEnabled);

  // The model's denoiser: ov_df_create(100 x strength) wrapped in a DeepFilterDenoiser.
  static std::shared_ptr<StreamingDenoiser> deepFilterDenoiser(float strength);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvella
