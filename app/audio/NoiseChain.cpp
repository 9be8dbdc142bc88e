/*
 * Runs the voice's noise stage in place on each render quantum: an installed denoiser on channel 0
 * copied to the other channels, or per-channel spectral suppressors, then the gate. Main-thread
 * setters write the settings under lock_ and mirror them into atomics, which process() reads once
 * at its start. The render thread reaches the denoiser as a raw pointer in renderDenoiser_, while
 * aiDenoiser_ keeps it alive. renderCalls_ counts process() calls in progress, so setAIDenoiser
 * can wait before releasing a replaced denoiser. Click statistics leave the render thread through
 * clickStatsQueue_ and are merged into clickStats_ under the lock when read.
 */
#include "app/audio/NoiseChain.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace orvella {
namespace {

// Strength at or below this counts as no reduction: at 0.01 with clicks off no suppressor runs, so
// the signal passes with no latency.
constexpr float kReductionActivity = 0.01f;

// A strength from a stored file or a preset may be anything: outside 0...1 the suppressor's gain
// floor turns NaN, and NaN would poison its state for good.
float usableStrength(double strength) {
  // Infinity passes this test and the next one, and becomes 1.
  if (!(strength > 0.0)) return 0.0f;  // also NaN
  if (strength > 1.0) return 1.0f;
  return static_cast<float>(strength);
}

}  // namespace

// Fills every suppressor slot so process() works before any later prepare(), which may shrink or
// regrow the set.
NoiseChain::NoiseChain() { prepare(48000, kMaxAudioBuffers, 4096); }

NoiseChain::~NoiseChain() = default;

void NoiseChain::prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) {
  // A count of 0 still gets one suppressor, and counts above kMaxAudioBuffers are capped, so
  // suppressorsPrepared_ stays within the array.
  const std::size_t count = std::clamp<std::size_t>(channels, 1, kMaxAudioBuffers);
  for (std::size_t c = 0; c < kMaxAudioBuffers; ++c) {
    // An existing suppressor is kept and only an empty slot allocates; slots at or above the count
    // are freed, so only indices below suppressorsPrepared_ may be used.
    if (c < count && !suppressors_[c]) suppressors_[c] = std::make_unique<SpectralSuppressor>();
    if (c >= count) suppressors_[c].reset();
    if (suppressors_[c]) suppressors_[c]->prepare(sampleRate, maximumFrames);
  }
  suppressorsPrepared_ = count;
  // Zero makes the next active spectral quantum reset every suppressor it uses and clear their
  // statistics.
  suppressorsInUse_ = 0;
  sampleRate_ = sampleRate;
  maximumFrames_ = maximumFrames;
  gate_.prepare(sampleRate);
  wasSpectralActive_ = false;
  wasAIActive_ = false;
  // The pointer is copied under the lock and prepared outside it, so the lock is not held while
  // the denoiser readies itself.
  std::shared_ptr<StreamingDenoiser> denoiser;
  {
    std::lock_guard guard(lock_);
    denoiser = aiDenoiser_;
  }
  if (denoiser) denoiser->prepare(sampleRate, maximumFrames);
}

void NoiseChain::reset() {
  // Only slots below suppressorsPrepared_ hold a suppressor; prepare() freed the rest.
  for (std::size_t c = 0; c < suppressorsPrepared_; ++c) suppressors_[c]->reset();
  gate_.reset();
  if (StreamingDenoiser* denoiser = renderDenoiser_.load(std::memory_order_acquire)) denoiser->reset();
  wasSpectralActive_ = false;
  wasAIActive_ = false;
}

NoiseSettings NoiseChain::settings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return settings_;
}

void NoiseChain::setSettings(const NoiseSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
  gateEnabled_.store(settings.gateEnabled, std::memory_order_relaxed);
  gateThresholdDB_.store(static_cast<float>(settings.gateThresholdDB), std::memory_order_relaxed);
  // Clamped here, so the suppressors and the denoiser only see 0...1. Each field is stored on its
  // own, so one quantum may mix old and new values.
  strength_.store(usableStrength(settings.reductionStrength), std::memory_order_relaxed);
  clicks_.store(settings.clickSuppressionEnabled, std::memory_order_relaxed);
  aiEnabled_.store(settings.aiDenoiseEnabled, std::memory_order_relaxed);
}

std::shared_ptr<StreamingDenoiser> NoiseChain::aiDenoiser() const {
  std::lock_guard<std::mutex> guard(lock_);
  return aiDenoiser_;
}

void NoiseChain::setAIDenoiser(std::shared_ptr<StreamingDenoiser> denoiser) {
  // Prepared before it is published, with the rate and frame limit last given to prepare(), so the
  // render thread never sees it unprepared.
  if (denoiser) denoiser->prepare(sampleRate_, maximumFrames_);
  std::shared_ptr<StreamingDenoiser> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(aiDenoiser_, denoiser);
    // Set under the same lock as aiDenoiser_, so the two stay in step for the main thread.
    renderDenoiser_.store(denoiser.get(), std::memory_order_seq_cst);
  }
  // A render call that started before the swap may still use the old one: it goes once no call
  // is in progress (a quantum's work at most).
  if (previous) {
    while (renderCalls_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  // `previous` is released here, outside the lock and outside any render call.
}

void NoiseChain::collectClickStats() const {
  // Merges each snapshot process() pushed, oldest first, into the running total.
  for (ClickSuppressorStats s; clickStatsQueue_.pop(s);) clickStats_.merge(s);
}

ClickSuppressorStats NoiseChain::clickStats() const {
  std::lock_guard<std::mutex> guard(lock_);
  collectClickStats();
  return clickStats_;
}

void NoiseChain::setClickStats(const ClickSuppressorStats& stats) {
  std::lock_guard<std::mutex> guard(lock_);
  // Drained first, so snapshots queued before this call are dropped instead of being merged into
  // the new value later.
  collectClickStats();
  clickStats_ = stats;
}

ClickSuppressorStats NoiseChain::takeClickStats() {
  std::lock_guard<std::mutex> guard(lock_);
  collectClickStats();
  // The total is returned and zeroed in one hold of the lock, so no snapshot merged in between is
  // lost.
  return std::exchange(clickStats_, ClickSuppressorStats{});
}

void NoiseChain::process(AudioBufferList* buffers, std::int64_t frames, float sampleRate) {
  // Counted before the pointer is loaded, both seq_cst: once setAIDenoiser sees zero after its
  // swap, any later call loads the new pointer.
  renderCalls_.fetch_add(1, std::memory_order_seq_cst);
  StreamingDenoiser* denoiser = renderDenoiser_.load(std::memory_order_seq_cst);
  const bool gateEnabled = gateEnabled_.load(std::memory_order_relaxed);
  const float gateThresholdDB = gateThresholdDB_.load(std::memory_order_relaxed);
  const float strength = strength_.load(std::memory_order_relaxed);
  const bool clicks = clicks_.load(std::memory_order_relaxed);
  const bool aiEnabled = aiEnabled_.load(std::memory_order_relaxed);

  std::array<float*, kMaxAudioBuffers> channels{};
  std::size_t channelCount = 0;
  if (buffers != nullptr) {
    const std::size_t listed = std::min<std::size_t>(buffers->numberBuffers, kMaxAudioBuffers);
    for (std::size_t i = 0; i < listed; ++i) {
      // Null buffers are skipped and the rest packed, so buffers {A, null, B} become channels {A,
      // B}.
      if (buffers->buffers[i].data != nullptr) channels[channelCount++] = static_cast<float*>(buffers->buffers[i].data);
    }
  }
  if (channelCount == 0 || frames <= 0) {
    // The early return decrements the counter as well, or setAIDenoiser would wait forever.
    renderCalls_.fetch_sub(1, std::memory_order_seq_cst);
    return;
  }

  if (denoiser && aiEnabled) {
    // The denoiser's state is cleared only on entering this path, not on each quantum.
    if (!wasAIActive_) denoiser->reset();
    // Cleared so that a return to the spectral path restarts the suppressors, whose state missed
    // these quanta.
    wasSpectralActive_ = false;
    wasAIActive_ = true;
    denoiser->setStrength(strength);
    denoiser->process(channels[0], frames);
    for (std::size_t c = 1; c < channelCount; ++c) {
      // A buffer that aliases channel 0 is skipped, since memcpy onto itself is not allowed.
      if (channels[c] != channels[0]) std::memcpy(channels[c], channels[0], static_cast<std::size_t>(frames) * sizeof(float));
    }
  } else {
    wasAIActive_ = false;
    // For example, strength 0 with clicks on runs the suppressors for clicks alone.
    const bool wanted = strength > kReductionActivity || clicks;
    // Channels beyond the prepared suppressors pass through this stage untouched.
    const std::size_t cleaned = std::min(channelCount, suppressorsPrepared_);
    if (wanted) {
      if (suppressorsInUse_ < cleaned) {
        // More channels than before: every suppressor starts afresh, as new ones would.
        for (std::size_t c = 0; c < cleaned; ++c) {
          suppressors_[c]->reset();
          suppressors_[c]->resetStats();
        }
        // Only grows here and is zeroed by prepare(), so fewer channels than before restart
        // nothing.
        suppressorsInUse_ = cleaned;
      }
      if (!wasSpectralActive_) {
        for (std::size_t c = 0; c < suppressorsInUse_; ++c) suppressors_[c]->reset();
      }
      // Below the threshold, 0 is passed, so a suppressor that runs for clicks alone reduces no
      // noise.
      const float s = strength > kReductionActivity ? strength : 0.0f;
      for (std::size_t c = 0; c < cleaned; ++c) suppressors_[c]->process(channels[c], frames, s, clicks);
      if (clicks) {
        // Only channel 0's suppressor feeds the statistics. If the push fails on a full queue, the
        // pending total keeps growing and goes with a later push.
        unsentClickStats_.merge(suppressors_[0]->stats());
        suppressors_[0]->resetStats();
        if (clickStatsQueue_.push(unsentClickStats_)) unsentClickStats_ = ClickSuppressorStats{};
      }
    }
    // Remembers whether the suppressors ran, so the quantum after an idle one resets them.
    wasSpectralActive_ = wanted;
  }

  if (gateEnabled) {
    // The gate follows the host's rate on each call. Its prepare() also resets it to open.
    if (sampleRate != gate_.sampleRate()) gate_.prepare(sampleRate);
    gate_.process(channels.data(), channelCount, frames, gateThresholdDB);
  } else {
    // Held open while disabled, so switching it on starts from gain 1 with no hold.
    gate_.reset();
  }
  renderCalls_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace orvella
