#include "platform/image/RowBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvella {
namespace {

// Calls from several threads at once (the capture queue and a self-test's queue), and a band
// that makes a call of its own: each call still covers its rows once, whoever runs them.
TEST(RowBandsConcurrency, CallsFromSeveralThreadsAndFromInsideABandEachCoverTheirRowsOnce) {
  RowBands::setThreadBudget(3);
  std::atomic<int> wrong{0};
  auto caller = [&](int rows) {
    for (int round = 0; round < 200; ++round) {
      std::vector<std::atomic<int>> visits(static_cast<std::size_t>(rows));
      RowBands::forEach(rows, 4, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) visits[static_cast<std::size_t>(r)]++;
        if (begin == 0) {
          std::vector<std::atomic<int>> inner(16);
          RowBands::forEach(16, 2, [&](int b, int e) {
            for (int r = b; r < e; ++r) inner[static_cast<std::size_t>(r)]++;
          });
          for (auto& v : inner) wrong += v != 1;
        }
      });
      for (auto& v : visits) wrong += v != 1;
    }
  };
  std::thread a(caller, 541), b(caller, 360), c(caller, 1080);
  a.join(), b.join(), c.join();
  EXPECT_EQ(wrong.load(), 0);
  RowBands::setThreadBudget(2);
}

}  // namespace
}  // namespace orvella
