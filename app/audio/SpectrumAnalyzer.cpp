/*
 * Windows the first 1024 samples, takes a packed real FFT and keeps the squared magnitudes of bins
 * 0 to 511. It then averages the power over 20 logarithmic bands, converts each band to calibrated
 * dB and applies a peak-hold decay. The band-to-bin table depends only on the sample rate, so
 * process rebuilds it through configureBands whenever the rate changes.
 */
#include "app/audio/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/HannWindow.h"
#include "platform/dsp/VectorOps.h"

namespace orvella {

SpectrumAnalyzer::SpectrumAnalyzer()
    : fft_(1024),
      window_(dsp::hannWindow(1024, dsp::HannWindowKind::normalized)),
      windowed_(1024, 0.0f),
      splitReal_(512, 0.0f),
      splitImag_(512, 0.0f),
      magnitudes_(512, 0.0f) {
  smoothed_.fill(kFloorDB);
}

std::optional<SpectrumAnalyzer::Levels> SpectrumAnalyzer::process(const float* samples, std::int64_t frames,
                                                                  double sampleRate) {
  // A NaN rate also fails !(sampleRate > 0), so smoothed_ and the band table stay untouched.
  if (frames < n_ || !(sampleRate > 0)) return std::nullopt;
  // configuredSampleRate_ starts at 0, so the first accepted call always builds the table.
  if (sampleRate != configuredSampleRate_) configureBands(sampleRate);

  dsp::multiply(samples, window_.data(), windowed_.data(), static_cast<std::size_t>(n_));
  fft_.forward(windowed_.data(), splitReal_.data(), splitImag_.data());
  dsp::squaredMagnitudes(splitReal_.data(), splitImag_.data(), magnitudes_.data(), magnitudes_.size());

  for (std::size_t b = 0; b < kBandCount; ++b) {
    const auto [lo, hi] = bandBinRanges_[b];
    const float mean = dsp::sum(magnitudes_.data() + lo, static_cast<std::size_t>(hi - lo + 1)) /
                       static_cast<float>(hi - lo + 1);
    // std::max keeps the floor when the level is NaN.
    const float level = std::max(kFloorDB, 10.0f * std::log10(mean + 1e-12f) - calibration_);
    // A band at 4.25 dB followed by silence reads 1.25, -1.75 and so on, until it stays at -66.
    smoothed_[b] = level > smoothed_[b] ? level : std::max(kFloorDB, smoothed_[b] - 3.0f);
  }
  return smoothed_;
}

void SpectrumAnalyzer::configureBands(double sampleRate) {
  configuredSampleRate_ = sampleRate;
  const double top = std::min(sampleRate / 2.0, 15000.0);
  const double ratio = top / 50.0;
  const double binWidth = sampleRate / 1024.0;
  // Clamped in double before the conversion, so that no rate can overflow an int.
  auto bin = [binWidth](double f) { return std::clamp(std::floor(f / binWidth), 0.0, 511.0); };
  for (std::size_t i = 0; i < kBandCount; ++i) {
    // At 48 kHz, top is 15000, ratio is 300 and a bin is 46.875 Hz wide; band 0 spans 50 to about
    // 66.5 Hz, and both ends floor to bin 1, giving {1,1}.
    const double fLo = 50.0 * std::pow(ratio, static_cast<double>(i) / 20.0);
    const double fHi = 50.0 * std::pow(ratio, static_cast<double>(i + 1) / 20.0);
    // Bin 0 (DC) is never used, and hi is raised to lo so that each band covers at least one bin.
    const int lo = std::max(1, static_cast<int>(bin(fLo)));
    const int hi = std::min(511, std::max(lo, static_cast<int>(bin(fHi))));
    bandBinRanges_[i] = BinRange{lo, hi};
  }
}

}  // namespace orvella
