#pragma once
// Turns the processed voice into the 20 band levels of the live spectrum: one 1024-point
// transform (normalised Hann window) of the first 1024 samples of each tapped buffer, band means
// of the power in dB less a 54.2 dB calibration, floored at -66 dB; a band rises at once and falls
// by 3 dB per call. Band edges run logarithmically from 50 Hz to 15 kHz (or half the rate).
//
// Threads: the engine's tap thread only, one call at a time; no locks, no allocation after
// construction.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dsp/PackedRealFFT.h"

namespace orvella {

class SpectrumAnalyzer {
 public:
  static constexpr std::size_t kBandCount = 20;
  static constexpr float kFloorDB = -66.0f;
  using Levels = std::array<float, kBandCount>;
  // A band's bins, both ends included.
  struct BinRange {
    int lo = 0;
    int hi = 0;
    friend bool operator==(const BinRange&, const BinRange&) = default;
  };

  SpectrumAnalyzer();

  // The smoothed band levels in dB, lowest band first; none (and nothing changes) when fewer
  // than 1024 frames come or the rate is not positive.
  std::optional<Levels> process(const float* samples, std::int64_t frames, double sampleRate);

  // The band table of the last rate seen (empty ranges before the first call).
  const std::array<BinRange, kBandCount>& bandBinRanges() const { return bandBinRanges_; }

 private:
  void configureBands(double sampleRate);

  const std::int64_t n_ = 1024;
  dsp::PackedRealFFT fft_;
  std::vector<float> window_;
  std::vector<float> windowed_;
  std::vector<float> splitReal_, splitImag_;
  std::vector<float> magnitudes_;
  Levels smoothed_;
  std::array<BinRange, kBandCount> bandBinRanges_{};
  double configuredSampleRate_ = 0;
  const float calibration_ = 54.2f;
};

}  // namespace orvella
