// A real child program under supervision: started and waited for, told why it could not start,
// started again when it ends, signalled, and ended with its supervisor, also when the supervisor's
// process dies.
#include "platform/process/SupervisedProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace orvella {
namespace {

using namespace std::chrono_literals;

// Waits for a condition with a deadline only a fault can miss.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The lines the program and its supervisor reported.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::size_t count(const std::string& line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // What follows `start` in each line that begins with it, in order.
  std::vector<std::string> after(const std::string& start) {
    std::lock_guard lock(mutex);
    std::vector<std::string> rests;
    for (const auto& line : lines) {
      if (line.starts_with(start)) rests.push_back(line.substr(start.size()));
    }
    return rests;
  }
};

SupervisedProcess::Options options(std::vector<std::string> arguments, Lines& lines) {
  arguments.insert(arguments.begin(), ORVELLA_TEST_CHILD);
  SupervisedProcess::Options o;
  o.argv = std::move(arguments);
  o.readyLine = "ready";
  o.report = lines.sink();
  o.firstRestartDelay = 0.05;
  o.maxRestartDelay = 0.2;
  return o;
}

TEST(SupervisedProcess, StartsTheProgramWaitsUntilItIsReadyAndEndsItWhenStopped) {
  Lines lines;
  SupervisedProcess process(options({"ready"}, lines));
  EXPECT_EQ(process.start(10s), std::nullopt);
  const auto pid = process.processID();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(alive(*pid));
  // The ready line lets start() return before the monitor thread has reported it.
  EXPECT_TRUE(eventually([&] { return lines.count("ready") == 1; }));
  EXPECT_EQ(process.start(10s), std::nullopt) << "already running: nothing more";
  EXPECT_EQ(process.processID(), pid);

  EXPECT_TRUE(process.signal(SIGHUP));
  EXPECT_TRUE(eventually([&] { return lines.count("hangup") == 1; })) << "the signal reached the program";
  process.stop();
  EXPECT_FALSE(process.processID());
  EXPECT_FALSE(alive(*pid)) << "ended and reaped";
  EXPECT_EQ(lines.count("bye"), 1u) << "asked to end, it ended by itself";
  EXPECT_FALSE(process.signal(SIGHUP));
}

TEST(SupervisedProcess, AProgramThatCannotStartSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // empty first element: the test child
    std::string why;
  };
  const Case cases[] = {
      {"its last line", {"", "fail", "cannot connect to the session", "1"}, "cannot connect to the session"},
      {"silent: how it ended", {"", "fail", "", "3"}, "ended with status 3"},
      {"no such program", {"/nonexistent/orvella-audio-host"},
       "cannot start /nonexistent/orvella-audio-host: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    auto o = options({}, lines);
    o.argv = c.argv;
    if (o.argv[0].empty()) o.argv[0] = ORVELLA_TEST_CHILD;
    SupervisedProcess process(std::move(o));
    EXPECT_EQ(process.start(10s), c.why);
    EXPECT_FALSE(process.processID());
  }
}

// Started again after a pause that doubles while it keeps ending soon after each start, up to the
// longest; and never after stop().
TEST(SupervisedProcess, AProgramThatEndsIsStartedAgainBackingOff) {
  auto keepsEnding = [](Lines& lines) {
    auto o = options({"ready-then-end"}, lines);
    o.firstRestartDelay = 0.1;
    o.maxRestartDelay = 0.2;
    return o;
  };
  Lines lines;
  SupervisedProcess process(keepsEnding(lines));
  const auto first = process.start(10s);
  EXPECT_TRUE(!first || *first == "ended with status 1") << *first;
  EXPECT_TRUE(eventually([&] { return lines.count("ready") >= 4; })) << "started again, and again";
  process.stop();
  const std::size_t starts = lines.count("ready");
  const auto pauses = lines.after("orvella_process_test_child ended with status 1, starting it again in ");
  ASSERT_GE(pauses.size(), 3u);
  const char* const doubling[] = {"0.1 s", "0.2 s"};
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_EQ(pauses[i], doubling[std::min<std::size_t>(i, 1)]) << "the pause after end " << i + 1;
  }

  // The control: the same program under a second supervisor from now on. Once it has been started
  // once more than the first's program was, it has waited through as many pauses, together longer
  // than the first's next one: had the first gone on, it would have started its program again.
  Lines witness;
  SupervisedProcess control(keepsEnding(witness));
  control.start(10s);
  EXPECT_TRUE(eventually([&] { return witness.count("ready") > starts; }, 60s));
  control.stop();
  EXPECT_EQ(lines.count("ready"), starts) << "not after stop";
}

TEST(SupervisedProcess, AProgramThatIgnoresTheRequestToEndIsKilled) {
  Lines lines;
  SupervisedProcess process(options({"stubborn"}, lines));
  ASSERT_EQ(process.start(10s), std::nullopt);
  const pid_t pid = *process.processID();
  process.stop();
  EXPECT_FALSE(alive(pid));
}

// The supervisor's process dies without ending anything: the kernel ends the program it started.
TEST(SupervisedProcess, TheProgramEndsWhenTheProcessThatStartedItDies) {
  FILE* out = ::popen((std::string(ORVELLA_TEST_CHILD) + " supervise").c_str(), "r");
  ASSERT_NE(out, nullptr);
  int child = 0;
  ASSERT_EQ(std::fscanf(out, "%d", &child), 1);
  ::pclose(out);  // the supervisor has aborted
  ASSERT_GT(child, 0);
  EXPECT_TRUE(eventually([&] { return !alive(child); })) << "the orphan ended";
}

}  // namespace
}  // namespace orvella
