#pragma once
// The model's equivalent-rectangular-bandwidth bands: how many FFT bins each band spans, from
// the lowest frequency up, at least `minBinsPerBand` each and `fftSize / 2 + 1` in all.
#include <vector>

namespace orvella::speech {

// Throws ModelError when the parameters leave no valid band layout.
std::vector<int> erbBandWidths(int sampleRate, int fftSize, int bands, int minBinsPerBand);

}  // namespace orvella::speech
