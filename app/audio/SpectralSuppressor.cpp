#include "app/audio/SpectralSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/dsp/HannWindow.h"
#include "platform/dsp/VectorOps.h"

namespace orvella {
namespace {

constexpr float kActivityThreshold = 1e-12f;  // on a block's total power, packed-FFT scale
constexpr float kTiny = 1e-12f;
constexpr float kJumpThreshold = 3.0f;
constexpr float kTiltThreshold = 0.25f;
constexpr float kLookAheadDrop = 0.7f;
constexpr float kEnvelopeSmoothing = 0.7f;
constexpr float kEnvelopeSmoothingWhileDucking = 0.85f;
constexpr float kDuckGainFloor = 0.05f;
constexpr float kReductionActivity = 0.01f;
constexpr float kGainSmoothing = 0.5f;
constexpr float kInverseScale = 1.0f / 2048.0f;
constexpr std::int64_t kLowBandFirstBin = 2;
constexpr std::int64_t kWarmupBlocks = 10;
constexpr std::int64_t kOutCapacity = 4096;  // power of two, above the 3072 the FIFO can reach
constexpr float kLargestFloat = std::numeric_limits<float>::max();

// Noise floor by minimum statistics with bias compensation (after R. Martin, "Noise power spectral
// density estimation based on optimal smoothing and minimum statistics", IEEE Trans. Speech and
// Audio Processing 9(5), 2001):
//  - each bin's power is smoothed across active blocks by a one-pole average,
//    P = a P + (1 - a) |X|^2 with a = 2/3: a memory of 1 / (1 - a) = 3 blocks (32 ms), and the
//    spread of a mean of 5 independent periodograms (Q_eq = 2 (1 + a) / (1 - a) = 10 degrees of
//    freedom). Short on purpose: the minimum then reaches into the gaps between syllables, so a
//    talker raises it little. On the test audio a = 0.8, 0.85, 0.9 and 0.95 gave steadily smaller
//    SI-SDR improvements and took more level off clean speech; a = 0.5 kept a held vowel's level
//    better but spreads N further (1.4 dB rms from block to block against 1.1);
//  - the minimum of P over 70 to 140 blocks lies below the noise's mean power by a factor that
//    depends on a, the window lengths and the analysis windows' overlap, not on the level or the
//    colour of the noise. Measured through this code on 3000 blocks of Gaussian white noise: 5.33 dB
//    on average over bins 1...511 and over the window's 70-block cycle (5.0 dB just after a window
//    completes, 5.6 dB just before the next). Martin's approximation B = 1 + 2 (D - 1) / Q~, with
//    Q~ = (Q_eq - 2 M(D)) / (1 - M(D)) and his tabulated M(70) = 0.85, M(140) = 0.90, gives 4.9 dB
//    for a window of D = 70 blocks and 5.9 dB for D = 140. The minimum is multiplied back by that
//    measured 5.33 dB.
// On stationary white, pink and brown noise N then lies within +-2 dB of each bin's mean power,
// about 1.1 dB rms from block to block (bin 0, which packs DC and Nyquist, excepted). Noise that
// itself swells and fades (a passing train, a printer's rhythm) pulls the minimum lower: there N
// runs 1 to 2 dB under the mean.
constexpr float kPowerSmoothing = 2.0f / 3.0f;
constexpr std::int64_t kSmoothingMemory = 3;  // 1 / (1 - kPowerSmoothing)
constexpr float kMinimumBias = 3.41f;         // +5.33 dB

}  // namespace

SpectralSuppressor::SpectralSuppressor()
    : fft_(1024),
      window_(dsp::hannWindow(1024, dsp::HannWindowKind::denormalized)),
      inFIFO_(1024, 0.0f),
      outFIFO_(kOutCapacity, 0.0f),
      frame_(1024, 0.0f),
      splitReal_(512, 0.0f),
      splitImag_(512, 0.0f),
      magnitudes_(512, 0.0f),
      previousGains_(512, 1.0f),
      overlap_(1024, 0.0f),
      smoothedPower_(512, 0.0f),
      subWindowMin_(512, kLargestFloat),
      prevWindowMin_(512, 0.0f),
      smoothedMag_(512, 0.0f),
      duckReference_(512, 0.0f),
      emitReal_(512, 0.0f),
      emitImag_(512, 0.0f) {
  for (auto& w : window_) w = std::sqrt(w);
  for (PendingBlock* slot : {&pendA_, &pendB_}) {
    slot->real.assign(512, 0.0f);
    slot->imag.assign(512, 0.0f);
    slot->mag.assign(512, 0.0f);
    slot->preEnvelope.assign(512, 0.0f);
  }
}

void SpectralSuppressor::process(float* samples, std::int64_t frames, float strength,
                                 bool suppressClicks) noexcept {
  if (!primed_) {
    pushOutputZeros(kLatency);
    primed_ = true;
  }
  // Work in pieces of at most one frame's room: the FIFOs stay fixed-size, and since every block
  // step emits before the piece's output is taken, the result is the same as for one long call.
  std::int64_t done = 0;
  while (done < frames) {
    const std::int64_t take = std::min(frames - done, n_ - inCount_);
    for (std::int64_t i = 0; i < take; ++i) {
      const float v = samples[done + i];
      // A NaN or infinity would stay in the minima, the envelope and the gains for good.
      inFIFO_[inCount_ + i] = std::isfinite(v) ? v : 0.0f;
    }
    inCount_ += take;
    while (inCount_ >= n_) processBlock(strength, suppressClicks);
    popOutput(samples + done, take);
    done += take;
  }
}

void SpectralSuppressor::reset() noexcept {
  inCount_ = 0;
  outRead_ = 0;
  outCount_ = 0;
  std::fill(overlap_.begin(), overlap_.end(), 0.0f);
  std::fill(smoothedPower_.begin(), smoothedPower_.end(), 0.0f);
  smoothedBlocks_ = 0;
  std::fill(subWindowMin_.begin(), subWindowMin_.end(), kLargestFloat);
  std::fill(prevWindowMin_.begin(), prevWindowMin_.end(), 0.0f);
  blockCounter_ = 0;
  std::fill(previousGains_.begin(), previousGains_.end(), 1.0f);
  std::fill(smoothedMag_.begin(), smoothedMag_.end(), 0.0f);
  duckBlocksRemaining_ = 0;
  armed_ = true;
  warmupBlocks_ = kWarmupBlocks;
  pendingCount_ = 0;
  primed_ = false;
}

void SpectralSuppressor::analyzeCurrentBlock() noexcept {
  dsp::multiply(inFIFO_.data(), window_.data(), frame_.data(), static_cast<std::size_t>(n_));
  std::memmove(inFIFO_.data(), inFIFO_.data() + hop_, static_cast<std::size_t>(inCount_ - hop_) * sizeof(float));
  inCount_ -= hop_;
  fft_.forward(frame_.data(), splitReal_.data(), splitImag_.data());
  dsp::squaredMagnitudes(splitReal_.data(), splitImag_.data(), magnitudes_.data(), static_cast<std::size_t>(hop_));
}

void SpectralSuppressor::processBlock(float strength, bool suppressClicks) noexcept {
  const std::int64_t bins = hop_;
  analyzeCurrentBlock();
  const float* mag = magnitudes_.data();
  float* env = smoothedMag_.data();

  const float total = dsp::sum(mag, static_cast<std::size_t>(bins));
  const bool active = total > kActivityThreshold;

  // Noise floor: minima of the smoothed power over windows of 70 active blocks. The average starts
  // as the plain mean of the blocks it has seen, and its values count once it has its full memory.
  if (active) {
    smoothedBlocks_ = std::min(smoothedBlocks_ + 1, kSmoothingMemory);
    const float a = smoothedBlocks_ < kSmoothingMemory ? 1.0f - 1.0f / static_cast<float>(smoothedBlocks_)
                                                       : kPowerSmoothing;
    for (std::int64_t k = 0; k < bins; ++k) smoothedPower_[k] = a * smoothedPower_[k] + (1.0f - a) * mag[k];
    if (smoothedBlocks_ == kSmoothingMemory) {
      for (std::int64_t k = 0; k < bins; ++k) subWindowMin_[k] = std::min(smoothedPower_[k], subWindowMin_[k]);
    }
    if (++blockCounter_ == blocksPerWindow_) {
      blockCounter_ = 0;
      std::swap(prevWindowMin_, subWindowMin_);
      std::fill(subWindowMin_.begin(), subWindowMin_.end(), kLargestFloat);
    }
  }

  float lf = 0.0f;
  for (std::int64_t k = kLowBandFirstBin; k < hfStartBin_; ++k) lf += mag[k];

  // Detection against the envelope as it was before this block.
  bool jumped = false;
  float tilt = 0.0f;
  if (suppressClicks) {
    if (warmupBlocks_ > 0) {
      if (active) --warmupBlocks_;
    } else if (active) {
      float hfFlux = 0.0f, envSum = 0.0f, lfFlux = 0.0f;
      for (std::int64_t k = hfStartBin_; k < bins; ++k) {
        hfFlux += std::max(0.0f, mag[k] - env[k]);
        envSum += env[k];
      }
      const float hfRef = kTiny + envSum;
      for (std::int64_t k = kLowBandFirstBin; k < hfStartBin_; ++k) lfFlux += std::max(0.0f, mag[k] - env[k]);
      stats_.blocks += 1;
      const float ratio = hfFlux / hfRef;
      tilt = hfFlux / std::max(kTiny, lfFlux);
      if (ratio > stats_.maxJumpRatio) {
        stats_.maxJumpRatio = ratio;
        stats_.tiltAtMaxJump = tilt;
      }
      jumped = hfFlux > kJumpThreshold * hfRef;
    }
  }

  // Decide on the oldest held block with two blocks of look-ahead, duck it, emit it.
  if (pendingCount_ == 2) {
    PendingBlock& a = pendA_;
    const PendingBlock& b = pendB_;
    if (suppressClicks && a.jumped) {
      if (armed_) {
        const bool transient = a.tilt >= kTiltThreshold || kLookAheadDrop * a.lfEnergy > b.lfEnergy ||
                               kLookAheadDrop * std::max(a.lfEnergy, b.lfEnergy) > lf;
        if (transient) {
          duckBlocksRemaining_ = a.tilt >= kTiltThreshold ? duckBlocks_ : duckBlocks_ + 1;
          std::copy(a.preEnvelope.begin(), a.preEnvelope.end(), duckReference_.begin());
          armed_ = false;
          stats_.fires += 1;
        } else {
          stats_.sustainHolds += 1;
        }
      } else {
        stats_.disarmedHits += 1;
      }
    }
    if (!a.jumped) armed_ = true;
    // A running duck completes even when click suppression was switched off meanwhile.
    if (duckBlocksRemaining_ > 0) {
      --duckBlocksRemaining_;
      for (std::int64_t k = 0; k < bins; ++k) {
        const float m = std::max(kTiny, a.mag[k]);
        const float r = duckHeadroom_ * duckReference_[k];
        if (m > r) {
          const float g = std::max(kDuckGainFloor, std::sqrt(r / m));
          a.real[k] *= g;
          a.imag[k] *= g;
        }
      }
    }
    emitOldestPendingBlock();
    std::swap(pendA_, pendB_);  // B becomes the oldest; A's arrays are reused below
    pendingCount_ = 1;
  }

  // Steady-noise reduction on the current block.
  const float u = strength;
  if (u > kReductionActivity) {
    const float over = 3.0f * u + 2.0f;
    const float floor = 0.9f * std::pow(1.0f - u, 1.5f) + 0.02f;
    for (std::int64_t k = 0; k < bins; ++k) {
      const float noise = noiseFloor(static_cast<std::size_t>(k));
      const float m = std::max(kTiny, mag[k]);
      const float d = m - over * noise;
      const float g = d > 0.0f ? std::max(floor, std::sqrt(d / m)) : std::max(floor, 0.0f);
      const float smoothed = kGainSmoothing * g + (1.0f - kGainSmoothing) * previousGains_[k];
      previousGains_[k] = smoothed;
      splitReal_[k] *= smoothed;
      splitImag_[k] *= smoothed;
    }
  }

  // Hold the block back: slot A when none is held, else slot B.
  PendingBlock& slot = pendingCount_ == 0 ? pendA_ : pendB_;
  std::copy(smoothedMag_.begin(), smoothedMag_.end(), slot.preEnvelope.begin());
  if (active) {
    const float alpha = duckBlocksRemaining_ > 0 ? kEnvelopeSmoothingWhileDucking : kEnvelopeSmoothing;
    for (std::int64_t k = 0; k < bins; ++k) env[k] = alpha * env[k] + (1.0f - alpha) * mag[k];
  }
  std::swap(slot.real, splitReal_);
  std::swap(slot.imag, splitImag_);
  std::swap(slot.mag, magnitudes_);
  slot.jumped = jumped;
  slot.tilt = tilt;
  slot.lfEnergy = lf;
  ++pendingCount_;
}

float SpectralSuppressor::noiseFloor(std::size_t k) const {
  return kMinimumBias * std::min(prevWindowMin_[k], subWindowMin_[k]);
}

void SpectralSuppressor::emitOldestPendingBlock() noexcept {
  std::swap(pendA_.real, emitReal_);
  std::swap(pendA_.imag, emitImag_);
  fft_.inverse(emitReal_.data(), emitImag_.data(), frame_.data());
  dsp::scale(frame_.data(), kInverseScale, static_cast<std::size_t>(n_));
  dsp::multiplyAccumulate(frame_.data(), window_.data(), overlap_.data(), static_cast<std::size_t>(n_));
  pushOutput(overlap_.data(), hop_);
  std::memmove(overlap_.data(), overlap_.data() + hop_, static_cast<std::size_t>(hop_) * sizeof(float));
  std::fill(overlap_.begin() + hop_, overlap_.end(), 0.0f);
}

void SpectralSuppressor::pushOutput(const float* samples, std::int64_t count) noexcept {
  for (std::int64_t i = 0; i < count && outCount_ < kOutCapacity; ++i) {
    outFIFO_[(outRead_ + outCount_) & (kOutCapacity - 1)] = samples[i];
    ++outCount_;
  }
}

void SpectralSuppressor::pushOutputZeros(std::int64_t count) noexcept {
  for (std::int64_t i = 0; i < count && outCount_ < kOutCapacity; ++i) {
    outFIFO_[(outRead_ + outCount_) & (kOutCapacity - 1)] = 0.0f;
    ++outCount_;
  }
}

void SpectralSuppressor::popOutput(float* dest, std::int64_t count) noexcept {
  const std::int64_t available = std::min(count, outCount_);
  for (std::int64_t i = 0; i < available; ++i) {
    dest[i] = outFIFO_[outRead_];
    outRead_ = (outRead_ + 1) & (kOutCapacity - 1);
  }
  outCount_ -= available;
  std::fill(dest + available, dest + count, 0.0f);
}

}  // namespace orvella
