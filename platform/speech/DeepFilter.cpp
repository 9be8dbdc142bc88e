/*
 * Keeps a ring of the last order noisy spectra and builds each enhanced frame from them. push
 * overwrites the oldest slot and advances oldest_, so frame(k) is the k-th oldest spectrum. apply
 * reads the delayed tap for the band gains and all taps for the deep filter. reset zeroes the ring
 * so a new stream starts from silence.
 */
#include "platform/speech/DeepFilter.h"

#include <algorithm>
#include <stdexcept>

namespace orvella::speech {

DeepFilter::DeepFilter(int bins, const std::vector<int>& bandWidths, int dfBins, int order, int lookahead)
    : bins_(bins),
      dfBins_(dfBins),
      order_(order),
      lookahead_(lookahead),
      frames_(std::size_t(bins) * std::size_t(order)) {
  // The delayed tap, order - 1 - lookahead, must be a valid tap, which needs 0 <= lookahead <
  // order; e.g. order 5 and look-ahead 2 use tap 2.
  if (order <= 0 || lookahead < 0 || lookahead >= order || dfBins > bins) {
    throw std::invalid_argument("DeepFilter: bad order, look-ahead or bins");
  }
  // Expands band widths into a band index per bin; e.g. widths {2, 3} give {0, 0, 1, 1, 1}, which
  // must total exactly bins.
  for (std::size_t b = 0; b < bandWidths.size(); ++b) bandOfBin_.insert(bandOfBin_.end(), std::size_t(bandWidths[b]), int(b));
  if (bandOfBin_.size() != std::size_t(bins)) throw std::invalid_argument("DeepFilter: bands do not cover the bins");
}

void DeepFilter::push(const std::complex<float>* spectrum) {
  // The slot at oldest_ takes the new spectrum, and the next slot then becomes the oldest.
  std::copy_n(spectrum, bins_, frames_.begin() + std::ptrdiff_t(oldest_) * bins_);
  oldest_ = (oldest_ + 1) % order_;
}

void DeepFilter::apply(const float* gains, const float* coefs, std::complex<float>* out) const {
  const std::complex<float>* x = delayedFrame();
  if (gains) {
    for (int f = 0; f < bins_; ++f) {
      const float g = gains[bandOfBin_[std::size_t(f)]];
      // One real gain per band scales the real and imaginary parts alike.
      out[f] = {x[f].real() * g, x[f].imag() * g};
    }
  } else {
    std::copy_n(x, bins_, out);
  }
  if (!coefs) return;
  // The bins below dfBins overwrite the gain result with the complex sum of each tap's spectrum
  // times its coefficient; higher bins keep the band gains.
  for (int f = 0; f < dfBins_; ++f) {
    float re = 0.0f, im = 0.0f;
    const float* c = coefs + std::size_t(f) * std::size_t(2 * order_);
    for (int k = 0; k < order_; ++k) {
      const std::complex<float> s = frame(k)[f];
      const float cr = c[2 * k], ci = c[2 * k + 1];
      re += s.real() * cr - s.imag() * ci;
      im += s.real() * ci + s.imag() * cr;
    }
    out[f] = {re, im};
  }
}

void DeepFilter::reset() {
  std::fill(frames_.begin(), frames_.end(), std::complex<float>());
  oldest_ = 0;
}

}  // namespace orvella::speech
