#pragma once
// Splits a frame's rows into bands and runs them on the calling thread and the band workers (the
// process's own, sleeping between calls), returning when all are done. Bands write disjoint rows,
// so results do not depend on how many threads there are. Frames too small for two bands run
// inline on the calling thread, and so does a call made while another one has the workers.
#include <functional>

namespace orvella::RowBands {

// fn(begin, end) for consecutive row ranges covering 0...rows; each band holds at least
// minRowsPerBand rows (the last may hold fewer). Any thread may call it.
void forEach(int rows, int minRowsPerBand, const std::function<void(int begin, int end)>& fn);

// At most `threads` threads, the calling one included, run the bands of a call (two until it is
// set); OpenCV's own parallel work (the person segmenter's network) runs on the calling thread
// alone from then on. For the calls that start after it; any thread.
void setThreadBudget(int threads);
int threadBudget();

}  // namespace orvella::RowBands
