/*
 * Implements the hop-by-hop STFT. Analysis windows the previous and current hop together;
 * synthesis windows the inverse again and overlap-adds it with the previous call's tail.
 */
#include "platform/speech/OverlapAddStft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace orvella::speech {

// scale_ is 2 hop / fft^2, which for hop = fft / 2 is 1 / fft (1 / 960 for this model) and so
// cancels the factor of fft from the unnormalised inverse FFT.
OverlapAddStft::OverlapAddStft(int fftSize, int hopSize)
    : fft_(fftSize),
      hop_(hopSize),
      scale_(1.0f / (float(fftSize) * float(fftSize) / float(2 * hopSize))),
      window_(std::size_t(fftSize)),
      analysisMemory_(std::size_t(fftSize - hopSize), 0.0f),
      synthesisMemory_(std::size_t(fftSize - hopSize), 0.0f),
      frame_(std::size_t(fftSize), 0.0f) {
  if (2 * hopSize != fftSize) throw std::invalid_argument("OverlapAddStft: hop must be half the frame");
  // Computed in double and stored as float, as the model's own code does.
  for (int i = 0; i < fftSize; ++i) {
    // (i + 0.5) / hop runs over (0, 2), so s rises to 1 at mid-frame and falls back, and the
    // window's two halves mirror each other.
    const double s = std::sin(0.5 * std::numbers::pi * (i + 0.5) / hopSize);
    window_[std::size_t(i)] = float(std::sin(0.5 * std::numbers::pi * s * s));
  }
}

void OverlapAddStft::analyze(const float* hop, std::complex<float>* spectrum) {
  const std::size_t h = std::size_t(hop_);
  for (std::size_t i = 0; i < h; ++i) {
    // The frame is the previous hop followed by the current one, each under its own half of the
    // window.
    frame_[i] = analysisMemory_[i] * window_[i];
    frame_[h + i] = hop[i] * window_[h + i];
  }
  // Stored unwindowed for the next call's first half.
  std::copy_n(hop, h, analysisMemory_.begin());
  fft_.forward(frame_.data(), spectrum);
  for (int k = 0; k < bins(); ++k) {
    spectrum[k] = {spectrum[k].real() * scale_, spectrum[k].imag() * scale_};
  }
}

void OverlapAddStft::synthesize(const std::complex<float>* spectrum, float* hop) {
  const std::size_t h = std::size_t(hop_);
  fft_.inverse(spectrum, frame_.data());
  for (std::size_t i = 0; i < h; ++i) {
    // This frame's first half completes the previous frame's second half; its own second half
    // waits for the next call.
    hop[i] = frame_[i] * window_[i] + synthesisMemory_[i];
    synthesisMemory_[i] = frame_[h + i] * window_[h + i];
  }
}

void OverlapAddStft::reset() {
  std::fill(analysisMemory_.begin(), analysisMemory_.end(), 0.0f);
  std::fill(synthesisMemory_.begin(), synthesisMemory_.end(), 0.0f);
}

}  // namespace orvella::speech
