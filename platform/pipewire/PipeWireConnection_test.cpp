// The connection's hand-offs against a real session: tasks posted from many threads at once (the
// data thread among them) all run, each thread's in order, on the loop thread; and a connection
// whose last user lets go on its own loop thread still ends cleanly.
#include "platform/pipewire/PipeWireConnection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

std::shared_ptr<PipeWireConnection> connectOrSkip(const std::string& name) {
  std::string error;
  auto connection = PipeWireConnection::connect(name, &error);
  EXPECT_TRUE(connection) << error;
  return connection;
}

TEST(PipeWireConnectionTest, TasksPostedFromManyThreadsAllRunInEachThreadsOrderOnTheLoopThread) {
  ORVELLA_REQUIRE_PIPEWIRE();
  auto connection = connectOrSkip("orvella-post-test");
  ASSERT_TRUE(connection);
  constexpr int kThreads = 4, kTasks = 2000;
  // Written only on the loop thread.
  std::vector<int> next(kThreads + 1, 0);
  std::atomic<int> ran{0}, outOfOrder{0}, offTheLoop{0};
  auto task = [&](int thread, int n) {
    return [&, thread, n] {
      if (!connection->inLoopThread()) ++offTheLoop;
      if (next[static_cast<std::size_t>(thread)] != n) ++outOfOrder;
      next[static_cast<std::size_t>(thread)] = n + 1;
      ++ran;
    };
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kTasks; ++n) connection->post(task(t, n));
    });
  }
  // And from the data thread, inside one call there.
  connection->invokeOnDataThread([&] {
    for (int n = 0; n < kTasks; ++n) connection->post(task(kThreads, n));
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(waitFor([&] { return ran.load() == (kThreads + 1) * kTasks; }, 60s)) << ran.load();
  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_EQ(offTheLoop.load(), 0);
}

TEST(PipeWireConnectionTest, ALastReferenceLetGoOnTheLoopThreadStillEndsTheConnection) {
  ORVELLA_REQUIRE_PIPEWIRE();
  const std::string name = "orvella-last-reference-" + std::to_string(getpid());
  auto connection = connectOrSkip(name);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->roundTrip());
  ASSERT_FALSE(testing::clientsWith("application.name", name).empty());
  std::weak_ptr<PipeWireConnection> watch = connection;
  std::atomic<bool> released{false};
  // The task outlives the test's own reference: its end lets go of the last one, on the loop thread.
  connection->post([keep = connection, &released] { waitFor([&] { return released.load(); }, 60s); });
  connection.reset();
  released = true;
  EXPECT_TRUE(waitFor([&] { return watch.expired(); }, 60s));
  // Its session client goes: the connection was closed, not left behind.
  EXPECT_TRUE(waitFor([&] { return testing::clientsWith("application.name", name).empty(); }, 60s));
}

}  // namespace
}  // namespace orvella::pipewire
