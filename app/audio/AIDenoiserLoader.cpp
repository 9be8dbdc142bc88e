/*
 * Keeps the loader's state in a shared block that the loading and main queue blocks reach only
 * through a weak pointer. ensure() sets loading, builds the denoiser with the factory off the main
 * queue, then on the main queue installs it in the noise chain and sets ready or failed.
 */
#include "app/audio/AIDenoiserLoader.h"

#include "app/audio/DeepFilterDenoiser.h"
#include "app/audio/denoise-bridge/DenoiseBridge.h"
#include "app/shell/DebugLog.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

struct AIDenoiserLoader::Shared {
  NoiseChain& chain;
  StateObserver onStateChange;
  Factory factory;
  AIDenoiserState state = AIDenoiserState::idle;

  void set(AIDenoiserState s) {
    state = s;
    if (onStateChange) onStateChange(s);
  }
};

AIDenoiserLoader::AIDenoiserLoader(NoiseChain& chain, StateObserver onStateChange, Factory factory)
    : shared_(std::make_shared<Shared>(Shared{chain, std::move(onStateChange), std::move(factory)})) {}

AIDenoiserState AIDenoiserLoader::state() const { return shared_->state; }

void AIDenoiserLoader::ensure(const NoiseSettings& noise, bool justEnabled) {
  if (!noise.aiDenoiseEnabled) return;
  const AIDenoiserState current = shared_->state;
  // Loading and ready return here, so a second ensure() during a load starts nothing; failed
  // retries only with justEnabled.
  if (current != AIDenoiserState::idle && !(current == AIDenoiserState::failed && justEnabled)) return;
  shared_->set(AIDenoiserState::loading);
  const float strength = static_cast<float>(noise.reductionStrength);
  std::weak_ptr<Shared> weak = shared_;
  // The factory and strength are captured by value, so the background block needs nothing from
  // Shared; a missing factory yields null, which counts as a failed load.
  rt::DispatchQueue::global(rt::QoS::userInitiated).async([weak, factory = shared_->factory, strength] {
    std::shared_ptr<StreamingDenoiser> denoiser = factory ? factory(strength) : nullptr;
    rt::DispatchQueue::main().async([weak, denoiser = std::move(denoiser)]() mutable {
      const std::shared_ptr<Shared> self = weak.lock();
      if (!self) return;  // the denoiser, if any, goes with this block
      const bool ready = denoiser != nullptr;
      self->chain.setAIDenoiser(std::move(denoiser));
      // A null denoiser is still passed to the chain before failed is reported.
      self->set(ready ? AIDenoiserState::ready : AIDenoiserState::failed);
      DebugLog::log(ready ? "AI denoise: DeepFilterNet ready (frame 480 @ 48 kHz)"
                          : "AI denoise: model failed to load — classical reduction stays active");
    });
  });
}

std::shared_ptr<StreamingDenoiser> AIDenoiserLoader::deepFilterDenoiser(float strength) {
  // The strength is scaled by 100: 0.6 gives 60.0. A null handle returns null, which ensure()
  // reports as failed.
  OvDfState* handle = ov_df_create(100.0f * strength);
  if (!handle) return nullptr;
  return std::make_shared<DeepFilterDenoiser>(handle, strength);
}

}  // namespace orvella
