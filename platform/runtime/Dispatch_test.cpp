#include "platform/runtime/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/DeterministicLoop.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Scheduler.h"

namespace orvella::rt {
namespace {

using namespace std::chrono_literals;

TEST(DeterministicLoop, RunsTasksInDueOrderAgainstTheVirtualClock) {
  DeterministicLoop loop;
  DispatchQueue serial("orvella.test");
  std::vector<std::string> log;
  TimePoint start = now();
  DispatchQueue::main().asyncAfter(seconds(0.7), [&] { log.push_back("main 0.7"); });
  serial.asyncAfter(seconds(0.2), [&] { log.push_back("serial 0.2"); });
  serial.async([&] { log.push_back("serial now"); });
  DispatchQueue::main().async([&] {
    log.push_back("main now");
    DispatchQueue::main().async([&] { log.push_back("posted by a task"); });
  });

  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"serial now", "main now", "posted by a task"}));
  EXPECT_EQ(now(), start);

  loop.advance(seconds(0.5));
  EXPECT_EQ(log.back(), "serial 0.2");
  EXPECT_EQ(now(), start + seconds(0.5));
  loop.advance(seconds(0.2));
  EXPECT_EQ(log.back(), "main 0.7");
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(DeterministicLoop, KnowsWhichQueueIsCurrent) {
  DeterministicLoop loop;
  DispatchQueue capture("orvella.audiocapture");
  EXPECT_TRUE(DispatchQueue::main().isCurrent());
  bool onCapture = false, onMainInside = true;
  capture.async([&] {
    onCapture = capture.isCurrent();
    onMainInside = DispatchQueue::main().isCurrent();
  });
  loop.runUntilIdle();
  EXPECT_TRUE(onCapture);
  EXPECT_FALSE(onMainInside);
  bool inSync = false;
  capture.sync([&] { inSync = capture.isCurrent(); });
  EXPECT_TRUE(inSync);
}

TEST(WorkItem, CancelledBeforeItRunsNeverRuns) {
  DeterministicLoop loop;
  int runs = 0;
  auto kept = std::make_shared<WorkItem>([&] { ++runs; });
  auto cancelled = std::make_shared<WorkItem>([&] { ++runs; });
  DispatchQueue::main().asyncAfter(seconds(1), kept);
  DispatchQueue::main().asyncAfter(seconds(1), cancelled);
  cancelled->cancel();
  loop.advance(seconds(2));
  EXPECT_EQ(runs, 1);
}

TEST(RepeatingTimer, FiresAtAFixedRateUntilCancelledOrDestroyed) {
  DeterministicLoop loop;
  std::vector<double> ticks;
  TimePoint start = now();
  {
    RepeatingTimer timer(DispatchQueue::main(), seconds(0.7), [&] { ticks.push_back(secondsBetween(start, now())); });
    timer.start();
    loop.advance(seconds(2.2));
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_NEAR(ticks[2], 2.1, 1e-9);
    timer.cancel();
    loop.advance(seconds(2));
    EXPECT_EQ(ticks.size(), 3u);
    timer.start();  // restarting counts from now
    loop.advance(seconds(0.7));
    EXPECT_EQ(ticks.size(), 4u);
  }
  loop.advance(seconds(5));
  EXPECT_EQ(ticks.size(), 4u);
}

// How each case's calls behave, by the call's number (from 1); `timer` may be reset by a call.
struct TimerCase {
  const char* name;
  double interval;
  double advance;  // seconds the test advances the clock after start()
  std::function<void(int call, DeterministicLoop& loop, std::unique_ptr<RepeatingTimer>& timer)> during;
  std::vector<double> starts;  // when the calls start, seconds after start()
  int finished;                // calls that ran to their end
};

TEST(RepeatingTimer, KeepsToItsGridWithoutDoublingACallAndStopsAfterTheCallThatCancelsIt) {
  const TimerCase cases[] = {
      {"a call that runs over three ticks is not doubled; the next keeps to the grid", 1, 6.2,
       [](int call, DeterministicLoop& loop, std::unique_ptr<RepeatingTimer>&) {
         if (call == 1) loop.advance(seconds(3.5));  // the queue is busy with it until 4.5
       },
       {1, 5, 6}, 3},
      {"a call that cancels its timer finishes, and none follows", 0.5, 5,
       [](int call, DeterministicLoop&, std::unique_ptr<RepeatingTimer>& timer) {
         if (call == 2) timer->cancel();
       },
       {0.5, 1.0}, 2},
      {"a call that destroys its timer finishes, and none follows", 0.5, 5,
       [](int call, DeterministicLoop&, std::unique_ptr<RepeatingTimer>& timer) {
         if (call == 3) timer.reset();
       },
       {0.5, 1.0, 1.5}, 3},
      {"a call that restarts its timer counts the next from then", 1, 4.2,
       [](int call, DeterministicLoop& loop, std::unique_ptr<RepeatingTimer>& timer) {
         if (call == 1) {
           loop.advance(seconds(0.25));
           timer->start();  // from 1.25: calls at 2.25, 3.25
         }
       },
       {1, 2.25, 3.25}, 3},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeterministicLoop loop;
    const TimePoint start = now();
    std::vector<double> starts;
    int finished = 0;
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(DispatchQueue::main(), seconds(c.interval), [&] {
      starts.push_back(secondsBetween(start, now()));
      c.during(static_cast<int>(starts.size()), loop, timer);
      ++finished;
    });
    timer->start();
    loop.advance(seconds(c.advance));
    ASSERT_EQ(starts.size(), c.starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 1e-9) << "call " << i + 1;
    EXPECT_EQ(finished, c.finished);
    timer.reset();
    loop.advance(seconds(10 * c.interval));
    EXPECT_EQ(loop.pendingCount(), 0u) << "nothing of the timer is left waiting";
  }
}

// A scheduler whose timer runs late: the loop's, but each task on the timer runs `late(n)` seconds
// after it is due (n counts the timer's tasks from 1), and never before the time it was set at,
// as the timer thread of a machine that was suspended or busy would run it. Queue tasks are the loop's.
class LateTimer final : public detail::Scheduler {
 public:
  LateTimer(DeterministicLoop& loop, std::function<double(int n)> late) : loop_(loop), late_(std::move(late)) {
    detail::installScheduler(this);
  }
  ~LateTimer() override { detail::installScheduler(&loop_); }
  TimePoint now() override { return loop_.now(); }
  void submit(const std::shared_ptr<detail::QueueState>& q, TimePoint due, Task task) override {
    loop_.submit(q, due, std::move(task));
  }
  void submitOnTimer(TimePoint due, Task task) override {
    loop_.submitOnTimer(std::max(due, loop_.now()) + seconds(late_(++count_)), std::move(task));
  }
  void runSync(const std::shared_ptr<detail::QueueState>& q, const Task& task) override { loop_.runSync(q, task); }
  bool isCurrent(const detail::QueueState& q) override { return loop_.isCurrent(q); }

 private:
  DeterministicLoop& loop_;
  std::function<double(int)> late_;
  int count_ = 0;
};

// Ticks the timer itself runs late keep to the grid of start() + k * interval: a late tick's call
// comes when the tick runs, and the next tick is set for the next grid point after it, so lateness
// never adds up and the grid points the timer slept through are skipped, not caught up in a burst.
TEST(RepeatingTimer, KeepsToItsGridWhenTheTimerItselfRunsLate) {
  struct Case {
    const char* name;
    std::function<double(int tick)> late;
    std::vector<double> starts;  // when the calls start, seconds after start()
  } cases[] = {
      {"every tick 0.3 s late", [](int) { return 0.3; }, {1.3, 2.3, 3.3, 4.3, 5.3}},
      {"the second tick 2.5 s late (a machine suspended)", [](int tick) { return tick == 2 ? 2.5 : 0.0; },
       {1, 4.5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeterministicLoop loop;
    std::vector<double> starts;
    {
      LateTimer lateTimer(loop, c.late);
      const TimePoint start = now();
      RepeatingTimer timer(DispatchQueue::main(), seconds(1), [&] { starts.push_back(secondsBetween(start, now())); });
      timer.start();
      loop.advance(seconds(5.6));
      ASSERT_EQ(starts.size(), c.starts.size()) << ::testing::PrintToString(starts);
      for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 1e-9) << "call " << i + 1;
    }
    loop.runUntilIdle();
  }
}

// A restart while the last call waits on the queue: that call is the old start's and does not run;
// the calls follow the new start's grid.
TEST(RepeatingTimer, ACallLeftOnTheQueueByARestartDoesNotRun) {
  DeterministicLoop loop;
  const TimePoint start = now();
  std::vector<double> starts;
  RepeatingTimer timer(DispatchQueue::main(), seconds(1), [&] { starts.push_back(secondsBetween(start, now())); });
  timer.start();
  // Due with the first tick, after it: the tick has handed its call to the queue, which runs this first.
  DispatchQueue::main().asyncAfter(seconds(1), [&] { timer.start(); });
  loop.advance(seconds(3.5));
  EXPECT_EQ(starts, (std::vector<double>{2, 3}));
}

// Voluntary context switches of this process's thread named `name`: each is one time the thread
// went to sleep, so one wake-up.
std::optional<long long> sleepsOfThread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return std::nullopt;
}

// Calls counted by a timer's block, for the test's thread to wait on.
class CallCount {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // True once at least `target` calls have been counted (false after a generous deadline).
  bool reaches(int target) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(ProductionQueues, ARepeatingTimerWakesTheTimerThreadOnceATick) {
  DispatchQueue queue("orvella.test.ticks");
  CallCount calls;
  RepeatingTimer timer(queue, 10ms, [&] { calls.add(); });
  timer.start();
  ASSERT_TRUE(calls.reaches(2));
  const std::optional<long long> before = sleepsOfThread("orvella-timer");
  ASSERT_TRUE(before) << "the timer thread is named";
  const int first = calls.value();
  ASSERT_TRUE(calls.reaches(first + 40));
  const long long sleeps = *sleepsOfThread("orvella-timer") - *before;
  const int ticks = calls.value() - first;
  timer.cancel();
  queue.sync([] {});  // a call already started finishes before `calls` goes
  EXPECT_GE(sleeps, ticks - 2) << "the count sees the timer thread sleep between ticks";
  // Two a tick when each call's end set the next tick: once for the tick, once more for the
  // next one arriving at an empty timer.
  EXPECT_LE(double(sleeps), 1.5 * ticks) << sleeps << " wake-ups for " << ticks << " ticks";
}

TEST(ProductionQueues, ARepeatingTimerOnABlockedQueueGivesNoBurstOfCalls) {
  DispatchQueue queue("orvella.test.blocked");
  constexpr auto interval = 100ms;
  constexpr int blockedTicks = 12;
  CallCount calls;
  RepeatingTimer timer(queue, interval, [&] { calls.add(); });
  timer.start();
  // A task that keeps the queue busy while twelve ticks fall due.
  const TimePoint busyUntil = Clock::now() + blockedTicks * interval;
  queue.async([busyUntil] { std::this_thread::sleep_until(busyUntil); });
  ASSERT_TRUE(calls.reaches(1));
  int afterRelease = 0;
  queue.sync([&] { afterRelease = calls.value(); });
  // One call waited for the queue; a burst would run one for every tick that fell due meanwhile.
  EXPECT_LT(afterRelease, blockedTicks / 2) << "calls run back to back once the queue was free";
  EXPECT_TRUE(calls.reaches(afterRelease + 2)) << "the timer ticks on after the block";
  timer.cancel();
  queue.sync([] {});  // a call already started finishes before `calls` goes
}

TEST(ProductionQueues, SerialQueueRunsTasksInOrderOnOneThread) {
  DispatchQueue queue("orvella.test.serial");
  std::vector<int> order;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
  }
  queue.sync([] {});
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ProductionQueues, DelayedTasksAndGlobalQueuesRun) {
  DispatchQueue queue("orvella.test.delayed");
  std::promise<double> fired;
  TimePoint start = now();
  queue.asyncAfter(20ms, [&] { fired.set_value(secondsBetween(start, now())); });
  std::promise<bool> global;
  DispatchQueue::global(QoS::userInitiated).async([&] {
    global.set_value(DispatchQueue::global(QoS::userInitiated).isCurrent());
  });
  EXPECT_GE(fired.get_future().get(), 0.02);
  EXPECT_TRUE(global.get_future().get());
}

// A delayed task comes at its time however the timer thread waits: on nothing (its last task
// gone, it sleeps until woken) or on a task due much later (it sleeps until that one). Time
// stamps: the task runs no sooner than its delay and long before the later task's due time.
TEST(ProductionQueues, ADelayedTaskRunsAtItsTimeWhateverTheTimerThreadWaitsFor) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> waiting;  // a task posted before it, due this much later
  } cases[] = {{"the timer thread idle", std::nullopt}, {"the timer thread waiting for a task due in 10 min", 600s}};
  DispatchQueue queue("orvella.test.delays");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The timer thread is idle: the last delayed task before this one has run and some time has
    // passed for it to go back to sleep (on nothing, or on the later task).
    std::promise<void> earlier;
    queue.asyncAfter(1ms, [&] { earlier.set_value(); });
    ASSERT_EQ(earlier.get_future().wait_for(30s), std::future_status::ready);
    if (c.waiting) queue.asyncAfter(*c.waiting, [] {});
    std::this_thread::sleep_for(100ms);
    auto ran = std::make_shared<std::promise<TimePoint>>();
    const TimePoint posted = Clock::now();
    queue.asyncAfter(20ms, [ran] { ran->set_value(Clock::now()); });
    auto future = ran->get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "the task never ran";
    EXPECT_GE(future.get() - posted, 20ms);
  }
}

TEST(ProductionQueues, MainQueueTasksRunInsideTheMainLoop) {
  auto loop = MainLoop::shared();
  std::atomic<int> ran{0};
  std::thread poster([&] {
    DispatchQueue::main().async([&] { ++ran; });
    DispatchQueue::main().asyncAfter(10ms, [&] {
      ++ran;
      loop->quit();
    });
  });
  loop->run();
  poster.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(DispatchQueue::main().isCurrent());
}

TEST(ProductionQueues, ManyThreadsPostingToOneSerialQueueLoseNothing) {
  DispatchQueue queue("orvella.test.contended");
  int counter = 0;  // touched only on the queue
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) queue.async([&] { ++counter; });
    });
  }
  for (auto& p : posters) p.join();
  int seen = 0;
  queue.sync([&] { seen = counter; });
  EXPECT_EQ(seen, 4000);
}


// A call that restarts its timer and runs on past the new start's first tick: that tick's call
// waits for it, and the next tick finds it still pending, so the third call comes at the new grid's
// third point, not right after the second (time stamps; ticks never come early).
TEST(ProductionQueues, ARestartFromInsideACallKeepsTheCallsOnTheNewGrid) {
  constexpr auto interval = 200ms;
  DispatchQueue queue("orvella.test.restart");
  std::mutex mutex;
  std::vector<TimePoint> starts;
  TimePoint restarted;
  std::promise<void> third;
  std::unique_ptr<RepeatingTimer> timer;
  timer = std::make_unique<RepeatingTimer>(queue, interval, [&] {
    std::unique_lock lock(mutex);
    starts.push_back(Clock::now());
    const std::size_t call = starts.size();
    lock.unlock();
    if (call == 1) {
      restarted = Clock::now();
      timer->start();
      std::this_thread::sleep_until(restarted + interval + interval / 4);  // past the new first tick
    } else if (call == 2) {
      std::this_thread::sleep_until(restarted + 2 * interval + interval / 2);  // past the second
    } else if (call == 3) {
      third.set_value();
    }
  });
  timer->start();
  ASSERT_EQ(third.get_future().wait_for(30s), std::future_status::ready);
  timer->cancel();
  queue.sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_GE(starts[2] - restarted, 3 * interval) << "the third call waits for the new grid's third point";
}

}  // namespace
}  // namespace orvella::rt
