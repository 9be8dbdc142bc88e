#pragma once
// The model's short-time Fourier transform for a hop of half the frame: each hop of input
// becomes the spectrum of the last two hops under the model's window (sin(pi/2 sin^2), which
// satisfies w[n]^2 + w[n + hop]^2 = 1), scaled by 2 hop / fft^2; synthesis inverts the
// spectrum unscaled, windows it again and overlap-adds, so analysis then synthesis gives the
// input back delayed by one hop.
//
// Threads: one thread at a time; analyze() and synthesize() allocate nothing.
#include <complex>
#include <vector>

#include "platform/speech/RealFft.h"

namespace orvella::speech {

class OverlapAddStft {
 public:
  OverlapAddStft(int fftSize, int hopSize);

  int fftSize() const { return fft_.size(); }
  int hopSize() const { return hop_; }
  int bins() const { return fft_.size() / 2 + 1; }
  const std::vector<float>& window() const { return window_; }

  // hop: hopSize samples; spectrum: bins() values.
  void analyze(const float* hop, std::complex<float>* spectrum);
  // spectrum: bins() values; hop: hopSize samples out.
  void synthesize(const std::complex<float>* spectrum, float* hop);
  // Forgets the previous input and the pending overlap.
  void reset();

 private:
  RealFft fft_;
  int hop_;
  float scale_;
  std::vector<float> window_;
  std::vector<float> analysisMemory_;
  std::vector<float> synthesisMemory_;
  std::vector<float> frame_;
};

}  // namespace orvella::speech
