#pragma once
// Cleans one mono channel in place: short-time spectral noise reduction (noise floor by minimum
// statistics of the smoothed power with bias compensation, strength-dependent over-subtraction
// and gain floor, smoothed gains) and a look-ahead click suppressor that ducks short transients
// (key presses, mouse clicks, desk taps) found by a jump of the high-band spectral flux over a
// smoothed envelope. Each block is held back two further blocks so that the onset of sustained
// sound can be told from a transient. 1024-point frames, hop 512, square-root Hann analysis and
// synthesis windows; the output is the cleaned input delayed by exactly 2048 samples.
//
// Lifecycle: construction allocates everything (one frame's buffers and the FFT plan, the same
// for any rate and any quantum); prepare() readies it for a stream, reset() goes back to the
// starting state, process() works in place.
//
// Threads: construct, prepare and destroy off the render thread. process(), reset(), stats(),
// resetStats() and noiseFloor() run on the audio render thread only, one call at a time; the object
// takes no lock. process() and reset() never allocate.
#include <cstdint>
#include <vector>

#include "app/audio/ClickSuppressorStats.h"
#include "platform/dsp/PackedRealFFT.h"

namespace orvella {

class SpectralSuppressor {
 public:
  static constexpr std::int64_t kLatency = 2048;

  SpectralSuppressor();
  SpectralSuppressor(const SpectralSuppressor&) = delete;
  SpectralSuppressor& operator=(const SpectralSuppressor&) = delete;

  // Made for 48 kHz audio in quanta of any length: starts the stream afresh, as reset() does.
  void prepare(double /*sampleRate*/, std::int64_t /*maximumFrames*/) noexcept { reset(); }
  // Replaces `frames` samples with the cleaned signal delayed by 2048 samples. strength 0...1
  // (up to 0.01: no noise reduction); suppressClicks switches detection and duck decisions on.
  // Non-finite input samples are taken as 0.
  void process(float* samples, std::int64_t frames, float strength, bool suppressClicks) noexcept;
  // Back to the starting state: priming, warm-up and noise-floor learning start again. Keeps the
  // statistics.
  void reset() noexcept;

  const ClickSuppressorStats& stats() const { return stats_; }
  void resetStats() { stats_ = ClickSuppressorStats{}; }

  // The noise power estimated in bin k (0...511, packed-FFT scale), which the reduction subtracts
  // times its over-subtraction: the minimum of the smoothed power over the last 70 to 140 active
  // blocks, times the bias compensation; 0 until the first 70 active blocks have passed.
  float noiseFloor(std::size_t k) const;

 private:
  // A processed block waiting for its look-ahead.
  struct PendingBlock {
    std::vector<float> real, imag;  // spectrum after noise reduction
    std::vector<float> mag;         // squared magnitudes before any reduction
    std::vector<float> preEnvelope; // the envelope before this block updated it
    bool jumped = false;
    float tilt = 0;
    float lfEnergy = 0;
  };

  void processBlock(float strength, bool suppressClicks) noexcept;
  void analyzeCurrentBlock() noexcept;
  void emitOldestPendingBlock() noexcept;
  void pushOutput(const float* samples, std::int64_t count) noexcept;
  void pushOutputZeros(std::int64_t count) noexcept;
  void popOutput(float* dest, std::int64_t count) noexcept;

  const std::int64_t n_ = 1024;
  const std::int64_t hop_ = 512;
  dsp::PackedRealFFT fft_;
  std::vector<float> window_;  // sqrt of the periodic Hann window

  // inFIFO: the samples not yet consumed, at most one frame. outFIFO: a ring of samples ready
  // to hand out (never more than 2048 + 1024 at once).
  std::vector<float> inFIFO_;
  std::int64_t inCount_ = 0;
  std::vector<float> outFIFO_;
  std::int64_t outRead_ = 0;
  std::int64_t outCount_ = 0;

  std::vector<float> frame_;
  std::vector<float> splitReal_, splitImag_;
  std::vector<float> magnitudes_;
  std::vector<float> previousGains_;
  std::vector<float> overlap_;
  bool primed_ = false;

  // Noise floor by minimum statistics: each bin's power smoothed across active blocks, and its
  // minimum over the window being collected and over the last complete one.
  std::vector<float> smoothedPower_;
  std::int64_t smoothedBlocks_ = 0;  // active blocks the average has seen, counted up to its memory
  std::vector<float> subWindowMin_;
  std::vector<float> prevWindowMin_;
  std::int64_t blockCounter_ = 0;
  const std::int64_t blocksPerWindow_ = 70;

  std::vector<float> smoothedMag_;
  std::vector<float> duckReference_;
  std::int64_t duckBlocksRemaining_ = 0;
  bool armed_ = true;
  std::int64_t warmupBlocks_ = 10;
  PendingBlock pendA_, pendB_;
  int pendingCount_ = 0;
  std::vector<float> emitReal_, emitImag_;

  const std::int64_t hfStartBin_ = 43;
  const std::int64_t duckBlocks_ = 2;
  const float duckHeadroom_ = 2.0f;
  ClickSuppressorStats stats_;
};

}  // namespace orvella
