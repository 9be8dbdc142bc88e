#include "platform/image/RowBands.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>

namespace orvella::RowBands {

void forEach(int rows, int minRowsPerBand, const std::function<void(int, int)>& fn) {
  if (rows <= 0) return;
  const int minRows = std::max(1, minRowsPerBand);
  const int threads = std::max(1, cv::getNumThreads());
  // A few bands per thread even out bands of uneven cost.
  const int bands = std::clamp(rows / minRows, 1, threads * 4);
  if (bands == 1 || threads == 1) {
    fn(0, rows);
    return;
  }
  const int perBand = (rows + bands - 1) / bands;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
    for (int b = r.start; b < r.end; ++b) {
      const int begin = b * perBand, end = std::min(rows, begin + perBand);
      if (begin < end) fn(begin, end);
    }
  });
}

void setThreadBudget(int threads) { cv::setNumThreads(std::max(1, threads)); }

}  // namespace orvella::RowBands
