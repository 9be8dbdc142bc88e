#pragma once
// One axis of a resampling: which source samples, with which weights, make each destination
// sample. Sample positions are pixel centres; destination sample i sits at source position
// (i + 0.5) / scale - 0.5. Enlarging interpolates linearly between the two nearest samples;
// shrinking averages the source samples the destination sample covers (weighted by overlap), so
// a shrink does not alias. Source indices beyond the edges are clamped: the edge samples extend.
#include <vector>

namespace orvella {

class Resampler {
 public:
  struct Tap {
    int index;
    float weight;
  };

  Resampler(int sourceSize, double scale, int destinationSize);
  // Scale = destinationSize / sourceSize.
  Resampler(int sourceSize, int destinationSize);

  int destinationSize() const { return static_cast<int>(first_.size()) - 1; }
  const Tap* begin(int i) const { return taps_.data() + first_[static_cast<std::size_t>(i)]; }
  const Tap* end(int i) const { return taps_.data() + first_[static_cast<std::size_t>(i) + 1]; }

 private:
  std::vector<Tap> taps_;
  std::vector<int> first_;
};

}  // namespace orvella
