// The extension's shared state under real threads: clients that start and stop at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CameraExtension/CameraExtensionTestRig.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using testing::connectClient;
using testing::ExtensionClient;
using testing::makeFrame;

class CameraExtensionConcurrency : public ::testing::Test {
 protected:
  // Log entries go to an observer that drops them, and the extension is published under "ext" so
  // that connectClient can reach it.
  void SetUp() override {
    OSLog::setObserverForTesting([](const OSLog::Entry&) {});
    extension = std::make_unique<CameraExtensionProviderSource>(std::nullopt);
    connector->publish("ext", extension->provider());
  }
  // The teardown mirrors SetUp in reverse: withdraw, destroy the extension, then restore logging.
  void TearDown() override {
    connector->withdraw("ext");
    extension.reset();
    OSLog::setObserverForTesting(nullptr);
  }
  // Counts what arrives in a watcher's queue, on whichever thread it arrives.
  static std::shared_ptr<std::atomic<int>> count(ExtensionClient& c) {
    auto n = std::make_shared<std::atomic<int>>(0);
    // The callback holds only a weak reference to the queue, filled in after copyBufferQueue
    // returns, so it never keeps the queue alive; a call that comes before then dequeues nothing.
    auto holder = std::make_shared<std::weak_ptr<MediaIOBufferQueue>>();
    EXPECT_EQ(c.system->copyBufferQueue(c.cameraStream,
                                        [n, holder] {
                                          // Each call drains everything queued, so a single call
                                          // can count several frames.
                                          if (auto q = holder->lock())
                                            while (q->dequeue()) ++*n;
                                        },
                                        c.queue),
              kMediaIONoError);
    *holder = c.queue;
    return n;
  }
  // Polls every 2 ms until `done` holds or `limit` passes, then checks once more, so a condition
  // met right at the deadline still counts.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();
  std::unique_ptr<CameraExtensionProviderSource> extension;
};

// Four clients start and stop at once; in the end only client 0 is still started, so the
// source-client count must end at 1 with the placeholder timer running, and frames must keep
// arriving.
TEST_F(CameraExtensionConcurrency, RacingWatchersNeverLeaveTheLastOneWithoutFrames) {
  constexpr int kRounds = 15, kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ExtensionClient> clients;
    for (int i = 0; i < kThreads; ++i) clients.push_back(connectClient(connector));
    auto frames = count(clients[0]);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) {
          clients[i].system->startStream(clients[i].camera, clients[i].cameraStream);
          clients[i].system->stopStream(clients[i].camera, clients[i].cameraStream);
        }
        // The first client stays.
        if (i == 0) clients[i].system->startStream(clients[i].camera, clients[i].cameraStream);
      });
    }
    for (auto& t : threads) t.join();
    // Counting only from after the join means frames sent while the starts and stops were still
    // settling are not enough; with no sink frame ever sent, the new frames come from the
    // placeholder timer.
    const int before = frames->load();
    ASSERT_TRUE(waitFor([&] { return frames->load() >= before + 2; })) << "round " << round;
    for (auto& c : clients) c.system->disconnectAll();
  }
}

// Three feeders start, send and stop on their own threads, and feeder 0's last start is left
// running; whatever order the stops land in, the handover of the consumed client must end on
// feeder 0.
TEST_F(CameraExtensionConcurrency, RacingSinkClientsLeaveTheRemainingOneConsumed) {
  auto watcher = connectClient(connector);
  auto frames = count(watcher);
  ASSERT_EQ(watcher.system->startStream(watcher.camera, watcher.cameraStream), kMediaIONoError);
  for (int round = 0; round < 20; ++round) {
    std::vector<ExtensionClient> feeders;
    for (int i = 0; i < 3; ++i) feeders.push_back(connectClient(connector));
    // Each feeder binds a queue to the sink stream with no callback; its count shows the frames
    // the consume chain has not taken yet.
    for (auto& f : feeders) ASSERT_EQ(f.system->copyBufferQueue(f.sinkStream, nullptr, f.queue), kMediaIONoError);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        auto& f = feeders[i];
        for (int k = 0; k < 4; ++k) {
          f.system->startStream(f.feeder, f.sinkStream);
          f.send(makeFrame(64, 48));
          // Feeder 0 starts four times and stops three, so it stays started once; every other
          // feeder ends stopped.
          if (i != 0 || k != 3) f.system->stopStream(f.feeder, f.sinkStream);
        }
      });
    }
    for (auto& t : threads) t.join();
    // The one still started is consumed: its frames reach the watcher.
    auto frame = makeFrame(64, 48);
    // Wait first for the frames sent during the race to drain, so that the count taken next
    // reflects only the new frame.
    ASSERT_TRUE(waitFor([&] { return feeders[0].queue->count() == 0; })) << "round " << round;
    const int before = frames->load();
    ASSERT_EQ(feeders[0].send(frame), kMediaIONoError);
    // Both must hold: the frame left feeder 0's queue, and the watcher received something new.
    ASSERT_TRUE(waitFor([&] { return feeders[0].queue->count() == 0 && frames->load() > before; })) << "round " << round;
    for (auto& f : feeders) f.system->disconnectAll();
  }
}

}  // namespace
}  // namespace orvella
