#include "app/audio/NoiseChain.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvella {
namespace {

constexpr float kReductionActivity = 0.01f;

// A strength from a stored file or a preset may be anything: outside 0...1 the suppressor's gain
// floor turns NaN, and NaN would poison its state for good.
float usableStrength(double strength) {
  if (!(strength > 0.0)) return 0.0f;  // also NaN
  if (strength > 1.0) return 1.0f;
  return static_cast<float>(strength);
}

}  // namespace

NoiseChain::NoiseChain() {
  for (auto& s : suppressors_) s = std::make_unique<SpectralSuppressor>();
}

NoiseSettings NoiseChain::settings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return settings_;
}

void NoiseChain::setSettings(const NoiseSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
}

std::shared_ptr<StreamingDenoiser> NoiseChain::aiDenoiser() const {
  std::lock_guard<std::mutex> guard(lock_);
  return aiDenoiser_;
}

void NoiseChain::setAIDenoiser(std::shared_ptr<StreamingDenoiser> denoiser) {
  std::shared_ptr<StreamingDenoiser> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(aiDenoiser_, std::move(denoiser));
  }
  // `previous` is released here, outside the lock.
}

ClickSuppressorStats NoiseChain::clickStats() const {
  std::lock_guard<std::mutex> guard(lock_);
  return clickStats_;
}

void NoiseChain::setClickStats(const ClickSuppressorStats& stats) {
  std::lock_guard<std::mutex> guard(lock_);
  clickStats_ = stats;
}

ClickSuppressorStats NoiseChain::takeClickStats() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(clickStats_, ClickSuppressorStats{});
}

void NoiseChain::process(AudioBufferList* buffers, std::int64_t frames, float sampleRate) {
  bool gateEnabled = false, clicks = false, aiEnabled = false;
  float gateThresholdDB = 0.0f, strength = 0.0f;
  std::shared_ptr<StreamingDenoiser> denoiser;
  {
    std::lock_guard<std::mutex> guard(lock_);
    gateEnabled = settings_.gateEnabled;
    gateThresholdDB = static_cast<float>(settings_.gateThresholdDB);
    strength = usableStrength(settings_.reductionStrength);
    clicks = settings_.clickSuppressionEnabled;
    aiEnabled = settings_.aiDenoiseEnabled;
    denoiser = aiDenoiser_;
  }

  std::array<float*, kMaxAudioBuffers> channels{};
  std::size_t channelCount = 0;
  if (buffers != nullptr) {
    const std::size_t listed = std::min<std::size_t>(buffers->numberBuffers, kMaxAudioBuffers);
    for (std::size_t i = 0; i < listed; ++i) {
      if (buffers->buffers[i].data != nullptr) channels[channelCount++] = static_cast<float*>(buffers->buffers[i].data);
    }
  }
  if (channelCount == 0 || frames <= 0) return;

  if (denoiser && aiEnabled) {
    if (!wasAIActive_) denoiser->reset();
    wasSpectralActive_ = false;
    wasAIActive_ = true;
    denoiser->setStrength(strength);
    denoiser->process(channels[0], frames);
    for (std::size_t c = 1; c < channelCount; ++c) {
      if (channels[c] != channels[0]) std::memcpy(channels[c], channels[0], static_cast<std::size_t>(frames) * sizeof(float));
    }
  } else {
    wasAIActive_ = false;
    const bool wanted = strength > kReductionActivity || clicks;
    if (wanted) {
      if (suppressorsInUse_ < channelCount) {
        // More channels than before: every suppressor starts afresh, as new ones would.
        for (std::size_t c = 0; c < channelCount; ++c) {
          suppressors_[c]->reset();
          suppressors_[c]->resetStats();
        }
        suppressorsInUse_ = channelCount;
      }
      if (!wasSpectralActive_) {
        for (std::size_t c = 0; c < suppressorsInUse_; ++c) suppressors_[c]->reset();
      }
      const float s = strength > kReductionActivity ? strength : 0.0f;
      for (std::size_t c = 0; c < channelCount; ++c) suppressors_[c]->process(channels[c], frames, s, clicks);
      if (clicks) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          clickStats_.merge(suppressors_[0]->stats());
        }
        suppressors_[0]->resetStats();
      }
    }
    wasSpectralActive_ = wanted;
  }

  if (gateEnabled) {
    gate_.process(channels.data(), channelCount, frames, gateThresholdDB, sampleRate);
  } else {
    gate_.reset();
  }
}

}  // namespace orvella
