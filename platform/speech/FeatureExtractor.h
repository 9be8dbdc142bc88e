#pragma once
// The networks' inputs from one noisy spectrum: the ERB band energies in dB with a running mean
// subtracted (then /40), and the lowest nbDf bins divided by the square root of their running
// mean magnitude. Both running means start from the model's fixed initial values.
//
// Threads: one thread at a time; extract() allocates nothing.
#include <complex>
#include <vector>

namespace orvella::speech {

struct ModelConfig;

class FeatureExtractor {
 public:
  explicit FeatureExtractor(const ModelConfig& config);

  const std::vector<int>& bandWidths() const { return bandWidths_; }
  int bands() const { return int(bandWidths_.size()); }
  int dfBins() const { return int(unitState_.size()); }

  // spectrum: all bins; featErb: bands() values; featSpec: dfBins() real parts, then as many
  // imaginary parts.
  void extract(const std::complex<float>* spectrum, float* featErb, float* featSpec);
  // Back to the initial running means.
  void reset();

 private:
  std::vector<int> bandWidths_;
  float alpha_;
  std::vector<float> meanState_;
  std::vector<float> unitState_;
};

}  // namespace orvella::speech
