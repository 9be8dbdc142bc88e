#pragma once
// Where loading the voice-isolation model stands (the audio manager publishes it as
// aiDenoiserState): idle (nothing loaded, no load running), loading (a load runs in the
// background), ready (a denoiser is installed in the noise chain), failed (the last load
// produced no runtime).
namespace orvella {

enum class AIDenoiserState { idle, loading, ready, failed };

}  // namespace orvella
