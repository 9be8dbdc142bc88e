/*
 * Tests the debug log in a fresh per-process folder. SetUp points the log at a file there, and
 * TearDown flushes before deleting the folder so the writer has finished first. lines() flushes
 * before reading, so it sees every line logged so far. The tests cover stamps and file mode,
 * appending, a symlink at the path, per-thread order and number formatting.
 */
#include "app/shell/DebugLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace orvella {
namespace {

namespace fs = std::filesystem;

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvella-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "orvella-debug.log";
    DebugLog::setPathForTesting(path_.string());
  }
  void TearDown() override {
    DebugLog::flush();
    fs::remove_all(dir_);
  }
  std::vector<std::string> lines() {
    DebugLog::flush();
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  fs::path dir_, path_;
};

TEST_F(DebugLogTest, CreatesThePrivateFileAndAppendsStampedLines) {
  DebugLog::log("rebuildEngine: shouldRun=false");
  // An empty message still yields the stamp with its trailing space.
  DebugLog::log("");
  auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(std::regex_match(written[0], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d rebuildEngine: shouldRun=false)")))
      << written[0];
  EXPECT_TRUE(std::regex_match(written[1], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d )"))) << written[1];
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Masks off the file-type bits so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, AppendsToAFileLeftFromAnEarlierRun) {
  std::ofstream(path_) << "earlier line\n";
  ::chmod(path_.c_str(), 0600);
  DebugLog::log("next");
  auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], "earlier line");
}

TEST_F(DebugLogTest, NeverFollowsASymlinkPlantedAtItsPath) {
  fs::path target = dir_ / "victim";
  std::ofstream(target) << "precious\n";
  // The log path becomes a symlink to another file; the open must fail so that file keeps its
  // content.
  fs::create_symlink(target, path_);
  DebugLog::log("must not land in the victim");
  DebugLog::flush();
  std::ifstream in(target);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "precious\n");
}

TEST_F(DebugLogTest, ABurstFromManyThreadsGivesWholeLinesInEachThreadsOrder) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) DebugLog::log("t" + std::to_string(t) + " n" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  auto written = lines();
  // Four threads of 250 lines give 1000. next[t] checks that each thread's numbers arrive in
  // order, while the threads may interleave freely.
  ASSERT_EQ(written.size(), 1000u);
  int next[4] = {0, 0, 0, 0};
  std::regex form(R"(\d\d:\d\d:\d\d\.\d\d\d t(\d) n(\d+))");
  for (const auto& l : written) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form)) << l;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
  }
}

TEST(LogNumber, PrintsTheShortestRoundTripWithADecimalZeroForWholeNumbers) {
  EXPECT_EQ(logNumber(-6.0), "-6.0");
  EXPECT_EQ(logNumber(0.0), "0.0");
  EXPECT_EQ(logNumber(0.1), "0.1");
  EXPECT_EQ(logNumber(100000.0), "100000.0");
  EXPECT_EQ(logNumber(1e-5), "1e-05");
  EXPECT_EQ(logNumber(0.1f), "0.1");
  EXPECT_EQ(logNumber(0.8f), "0.8");
  EXPECT_EQ(logNumber(-12.25f), "-12.25");
  // The float overload prints the shortest text for the float value, eight significant digits
  // here.
  EXPECT_EQ(logNumber(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(logBool(true), "true");
}

}  // namespace
}  // namespace orvella
