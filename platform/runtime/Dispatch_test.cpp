#include "platform/runtime/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/DeterministicLoop.h"
#include "platform/runtime/MainLoop.h"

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

}  // namespace
}  // namespace orvella::rt
