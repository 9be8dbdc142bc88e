#pragma once
// Resamples an 8-bit plane of one or more interleaved channels (a luma plane, an interleaved
// chroma plane) to another size with Resampler's taps on both axes: a shrink averages the source
// pixels each destination pixel covers, weighted by overlap (as OpenCV's INTER_AREA), for any
// factor. Two separable passes per destination row: the covered source rows into a row of floats
// (whole rows of equal weight summed as integers first), then the covered columns of that row.
// The source is read once, whatever the factor (OpenCV's area resize takes a slow path when the
// factor is not a whole number: 1920 to 256 is 7.5).
//
// Threads: one caller at a time (it keeps its row of floats).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/Resampler.h"

namespace orvella {

class PlaneResampler {
 public:
  PlaneResampler(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, int channels);

  int sourceWidth() const { return sourceWidth_; }
  int sourceHeight() const { return sourceHeight_; }

  // Strides in bytes; results rounded to the nearest code.
  void resample(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
                std::size_t destinationStride);

 private:
  template <int C>
  void horizontal(const float* row, std::uint8_t* out) const;

  // Source rows of one weight, consecutive: summed in 16 bits, so at most 257 of them.
  struct Run {
    int firstRow;
    int rows;
    float weight;
  };
  static constexpr int kMaxRunRows = 257;

  int sourceWidth_, sourceHeight_, destinationWidth_, destinationHeight_, channels_;
  Resampler rows_, columns_;
  std::vector<Run> runs_;
  std::vector<int> runStart_;  // each destination row's first run, and the end
  std::vector<float> row_;
};

}  // namespace orvella
