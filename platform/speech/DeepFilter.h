#pragma once
// The model's spectral stage. It keeps the last dfOrder noisy spectra; the networks' outputs of
// a hop refer to the frame dfLookahead hops back (the "delayed" frame). apply() scales every bin
// of that frame by its ERB band's gain and replaces the lowest nbDf bins by the deep filter: a
// complex FIR over the dfOrder noisy frames around it (past, delayed, future), oldest tap first.
//
// Threads: one thread at a time; push() and apply() allocate nothing.
#include <complex>
#include <vector>

namespace orvella::speech {

class DeepFilter {
 public:
  DeepFilter(int bins, const std::vector<int>& bandWidths, int dfBins, int order, int lookahead);

  int bins() const { return bins_; }
  // Adds the newest noisy spectrum (bins() values), dropping the oldest.
  void push(const std::complex<float>* spectrum);
  // The noisy frame this hop's network outputs belong to.
  const std::complex<float>* delayedFrame() const { return frame(order_ - 1 - lookahead_); }
  // out = the delayed frame, times gains[band] when gains is set, with bins below dfBins replaced
  // by the filter of `coefs` (dfBins x order x (re, im)) when coefs is set.
  void apply(const float* gains, const float* coefs, std::complex<float>* out) const;
  void reset();

 private:
  const std::complex<float>* frame(int tap) const {
    return frames_.data() + std::size_t((oldest_ + tap) % order_) * std::size_t(bins_);
  }

  int bins_;
  int dfBins_;
  int order_;
  int lookahead_;
  int oldest_ = 0;
  std::vector<int> bandOfBin_;
  std::vector<std::complex<float>> frames_;
};

}  // namespace orvella::speech
