#include "platform/defaults/DefaultsStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace orvella {
namespace {
namespace fs = std::filesystem;

// Sets from several threads while the queued writes run and a flush comes in between: every
// reader sees its own thread's last value at once, and the file ends with every thread's last.
TEST(FileDefaultsConcurrency, SetsFlushesAndQueuedWritesMeetWithoutLosingAChange) {
  const fs::path dir = fs::temp_directory_path() / ("orvella-defaults-concurrency-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "defaults.json";
  constexpr int kThreads = 4;
  constexpr int kSets = 400;
  {
    FileDefaults store(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&store, t] {
        const std::string key = "slider" + std::to_string(t);
        for (int i = 1; i <= kSets; ++i) {
          store.setInteger(key, i);
          EXPECT_EQ(store.integerForKey(key), i);
          if (i % 100 == 0) store.flush();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  FileDefaults reopened(file);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(reopened.integerForKey("slider" + std::to_string(t)), kSets);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvella
