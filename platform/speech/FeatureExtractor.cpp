#include "platform/speech/FeatureExtractor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/speech/ErbBands.h"
#include "platform/speech/ModelConfig.h"

namespace orvella::speech {

namespace {
// lo + i * (hi - lo) / (n - 1), in float as the model computes its initial states.
void linearRamp(std::vector<float>& v, float lo, float hi) {
  const float step = v.size() > 1 ? (hi - lo) / float(v.size() - 1) : 0.0f;
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = lo + float(i) * step;
}
}  // namespace

FeatureExtractor::FeatureExtractor(const ModelConfig& c)
    : bandWidths_(erbBandWidths(c.sampleRate, c.fftSize, c.nbErb, c.minNbErbFreqs)),
      alpha_(c.normAlpha),
      meanState_(std::size_t(c.nbErb)),
      unitState_(std::size_t(c.nbDf)) {
  reset();
}

void FeatureExtractor::reset() {
  linearRamp(meanState_, -60.0f, -90.0f);
  linearRamp(unitState_, 0.001f, 0.0001f);
}

void FeatureExtractor::extract(const std::complex<float>* spectrum, float* featErb, float* featSpec) {
  const float keep = alpha_;
  const float take = 1.0f - alpha_;
  std::size_t bin = 0;
  for (std::size_t b = 0; b < bandWidths_.size(); ++b) {
    const float share = 1.0f / float(bandWidths_[b]);
    float energy = 0.0f;
    for (int j = 0; j < bandWidths_[b]; ++j, ++bin) {
      const float re = spectrum[bin].real(), im = spectrum[bin].imag();
      energy += (re * re + im * im) * share;
    }
    const float db = std::log10(energy + 1e-10f) * 10.0f;
    meanState_[b] = db * take + meanState_[b] * keep;
    featErb[b] = (db - meanState_[b]) / 40.0f;
  }
  const std::size_t n = unitState_.size();
  for (std::size_t f = 0; f < n; ++f) {
    const float re = spectrum[f].real(), im = spectrum[f].imag();
    unitState_[f] = std::hypot(re, im) * take + unitState_[f] * keep;
    // Long digital silence decays the state towards zero; the floor keeps it out of denormals
    // and away from 0/0 on threads that flush them.
    unitState_[f] = std::max(unitState_[f], FLT_MIN);
    const float norm = std::sqrt(unitState_[f]);
    featSpec[f] = re / norm;
    featSpec[n + f] = im / norm;
  }
}

}  // namespace orvella::speech
