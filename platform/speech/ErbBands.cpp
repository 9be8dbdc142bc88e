#include "platform/speech/ErbBands.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "platform/speech/ModelError.h"

namespace orvella::speech {

namespace {
// The ERB-rate scale of Glasberg and Moore in the model's float arithmetic.
float frequencyToErb(float hz) { return 9.265f * std::log1p(hz / (24.7f * 9.265f)); }
float erbToFrequency(float erb) { return 24.7f * 9.265f * (std::exp(erb / 9.265f) - 1.0f); }
}  // namespace

std::vector<int> erbBandWidths(int sampleRate, int fftSize, int bands, int minBinsPerBand) {
  if (sampleRate <= 0 || fftSize < 2 || bands <= 0 || minBinsPerBand <= 0 ||
      std::int64_t(bands) * minBinsPerBand > fftSize / 2 + 1) {
    throw ModelError("unusable ERB band settings");
  }
  const float binWidth = float(sampleRate) / float(fftSize);
  const float erbLow = frequencyToErb(0.0f);
  const float erbHigh = frequencyToErb(float(sampleRate / 2));
  const float step = (erbHigh - erbLow) / float(bands);
  std::vector<int> widths(static_cast<std::size_t>(bands));
  int previousBin = 0;  // the last bin of the previous band
  int borrowed = 0;     // bins the previous bands took beyond their own share
  for (int i = 1; i <= bands; ++i) {
    const int bin = int(std::round(erbToFrequency(erbLow + float(i) * step) / binWidth));
    int width = bin - previousBin - borrowed;
    if (width < minBinsPerBand) {
      borrowed = minBinsPerBand - width;
      width = minBinsPerBand;
    } else {
      borrowed = 0;
    }
    widths[std::size_t(i - 1)] = width;
    previousBin = bin;
  }
  widths.back() += 1;  // the Nyquist bin
  const int excess = std::accumulate(widths.begin(), widths.end(), 0) - (fftSize / 2 + 1);
  if (excess > 0) widths.back() -= excess;
  if (widths.back() <= 0 || std::accumulate(widths.begin(), widths.end(), 0) != fftSize / 2 + 1) {
    throw ModelError("unusable ERB band settings");
  }
  return widths;
}

}  // namespace orvella::speech
