#pragma once
// Measures of how well a processed recording matches its clean source, for the noise quality
// tool: the delay a contender adds, SI-SDR (waveform; punishes a filter's phase as much as its
// level), the log-spectral distance over speech frames (magnitudes only) and the noise left in
// the pauses of the speech. 48 kHz mono float signals.
#include <cstddef>
#include <vector>

namespace orvella::bench {

// The lag 0...maxDelay at which y best matches x (cross-correlation).
std::size_t delayOf(const std::vector<float>& x, const std::vector<float>& y, std::size_t maxDelay);

// Scale-invariant signal-to-distortion ratio of `estimate` against `reference`, in dB.
double siSdr(const float* estimate, const float* reference, std::size_t n);

// How `estimate` sounds against `reference` where the reference speaks, from magnitudes alone.
// Frames of 1024 samples (hop 512, Hann); speech frames are those of the reference within 30 dB
// of its mean frame power. The estimate is first brought to the reference's level by the one gain
// that fits its magnitudes best over those frames.
struct SpectralMatch {
  double logSpectralDistance = 0;  // dB, mean over speech frames of the RMS log-power difference
  double levelGain = 1;            // the gain that was applied to the estimate
  std::size_t speechFrames = 0;
};
SpectralMatch spectralMatch(const float* estimate, const float* reference, std::size_t n);

// The power of `signal` (times `gain`) over the pauses of `reference`: the 10 ms frames whose
// reference power lies more than 30 dB below the reference's mean power. Zero frames: none.
struct PausePower {
  double power = 0;  // mean square
  std::size_t frames = 0;
};
PausePower pausePower(const float* signal, double gain, const float* reference, std::size_t n);

}  // namespace orvella::bench
