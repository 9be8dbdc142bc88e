/*
 * Checks that forEach visits each row once, in bands no shorter than asked, on at most the
 * budgeted threads, and that setting a budget keeps OpenCV to one thread.
 */
#include "platform/image/RowBands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace orvella {
namespace {

// Every row exactly once, in bands of at least the asked height, on no more threads than the
// budget allows, whatever the budget and the frame.
TEST(RowBands, CoverEveryRowOnceOnNoMoreThreadsThanTheBudget) {
  // The budget is process-wide, so the test restores it at the end.
  const int before = RowBands::threadBudget();
  struct Case {
    int budget, rows, minRows;
  } cases[] = {{1, 1080, 8}, {2, 1080, 8}, {2, 7, 8}, {3, 541, 4}, {2, 0, 8}};
  for (const Case& c : cases) {
    RowBands::setThreadBudget(c.budget);
    std::vector<int> visits(static_cast<std::size_t>(c.rows), 0);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    bool shortBand = false;
    RowBands::forEach(c.rows, c.minRows, [&](int begin, int end) {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      // Only the band ending at the last row may be short.
      if (end - begin < c.minRows && end != c.rows) shortBand = true;
      for (int r = begin; r < end; ++r) ++visits[static_cast<std::size_t>(r)];
    });
    for (int r = 0; r < c.rows; ++r) ASSERT_EQ(visits[static_cast<std::size_t>(r)], 1) << "row " << r;
    EXPECT_FALSE(shortBand) << c.rows << " rows";
    // Counts the distinct thread ids seen inside bands.
    EXPECT_LE(static_cast<int>(threads.size()), c.budget) << c.rows << " rows, budget " << c.budget;
  }
  RowBands::setThreadBudget(before);
}

TEST(RowBands, OpenCVsOwnParallelWorkKeepsToTheCallingThreadOnceABudgetIsSet) {
  RowBands::setThreadBudget(2);
  EXPECT_EQ(cv::getNumThreads(), 1) << "its pool's waiting workers cost CPU for nothing";
  EXPECT_EQ(RowBands::threadBudget(), 2);
}

}  // namespace
}  // namespace orvella
