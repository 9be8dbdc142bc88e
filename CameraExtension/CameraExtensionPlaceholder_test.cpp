// Placeholder frames: a watcher sees the dark picture with the product word while no frames come.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "CameraExtension/CameraExtensionTestRig.h"

namespace orvella {
namespace {

using testing::CameraExtensionRig;
using testing::ExtensionClient;
using testing::makeFrame;

// Starting to watch queues the first placeholder at once, so runUntilIdle delivers it without
// advancing time. One second at 30 Hz then adds 30 more, giving 1 + 30 = 31.
TEST(CameraExtensionPlaceholder, StartsAtOnceAndTicksAtThirtyHertz) {
  CameraExtensionRig rig;
  auto watcher = rig.connect();
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  rig.loop.runUntilIdle();
  ASSERT_EQ(watcher.seen->size(), 1u) << "the first placeholder comes at once";
  rig.loop.advanceSeconds(1.0);
  EXPECT_EQ(watcher.seen->size(), 31u);
  const auto& seen = *watcher.seen;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Consecutive placeholders are 1/30 s (about 0.0333 s) apart within 1e-6, and each is stamped
    // with its arrival time as its presentation time.
    EXPECT_NEAR(seen[i].presentationTime.seconds() - seen[i - 1].presentationTime.seconds(), 1.0 / 30, 1e-6);
    EXPECT_EQ(seen[i].presentationTime, seen[i].arrivalHostTime);
    EXPECT_EQ(seen[i].duration, (MediaTime{1, 30}));
    EXPECT_EQ(seen[i].width, 1920);
    EXPECT_EQ(seen[i].height, 1080);
  }
}

TEST(CameraExtensionPlaceholder, IsDarkGreyWithTheWordCentredInLightGrey) {
  CameraExtensionRig rig;
  auto watcher = rig.connect();
  *watcher.keep = true;
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  rig.loop.runUntilIdle();
  ASSERT_EQ(watcher.kept->size(), 1u);
  const PixelBuffer& p = *watcher.kept->front().imageBuffer;
  ASSERT_EQ(p.format(), PixelFormat::yuv420BiPlanarVideoRange);
  // Plane 1 holds the chroma. It must be 128 in every byte, padding included, so no pixel has
  // colour.
  for (int y = 0; y < p.planeHeight(1); ++y) {
    const std::uint8_t* row = p.baseAddress(1) + y * p.bytesPerRow(1);
    for (std::size_t x = 0; x < p.bytesPerRow(1); ++x) ASSERT_EQ(row[x], 128) << x << "," << y;
  }
  // Luma: 40 everywhere but the word, which sits in the middle and reaches the text grey (158).
  int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1, brightest = 0;
  for (int y = 0; y < p.planeHeight(0); ++y) {
    const std::uint8_t* row = p.baseAddress(0) + y * p.bytesPerRow(0);
    for (std::size_t x = 0; x < p.bytesPerRow(0); ++x) {
      // The background luma is 40. Any other byte must be brighter and lie inside the visible
      // width, not in row padding.
      if (row[x] == 40) continue;
      ASSERT_GT(row[x], 40);
      ASSERT_LT(static_cast<int>(x), p.width());
      minX = std::min(minX, static_cast<int>(x)), maxX = std::max(maxX, static_cast<int>(x));
      minY = std::min(minY, y), maxY = std::max(maxY, y);
      brightest = std::max(brightest, static_cast<int>(row[x]));
    }
  }
  EXPECT_EQ(brightest, 158);
  // The bounding box of the non-background pixels must be centred within 8 px of (960, 540), half
  // of 1920x1080.
  EXPECT_NEAR((minX + maxX) / 2.0, 960, 8);
  EXPECT_NEAR((minY + maxY) / 2.0, 540, 8);
  // Wider than 150 px and under 60 px tall: the shape of one line of text.
  EXPECT_GT(maxX - minX, 150);
  EXPECT_LT(maxY - minY, 60);
}

TEST(CameraExtensionPlaceholder, StopWhileFramesFlowAndResumeOneSecondAfterTheLast) {
  CameraExtensionRig rig;
  auto watcher = rig.connect();
  auto feeder = rig.connect();
  // The feeder's sink is started before watching begins, so the first frames it sends reach a
  // watcher already running.
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  rig.loop.runUntilIdle();
  std::set<std::uint64_t> sent;
  auto placeholdersSince = [&](std::size_t from) {
    std::size_t n = 0;
    // A frame counts as a placeholder when its memoryID is not among those the feeder sent.
    for (std::size_t i = from; i < watcher.seen->size(); ++i) n += !sent.count((*watcher.seen)[i].memoryID);
    return n;
  };
  // Frames at 15 fps for a second: the first one stops the placeholders at the next tick.
  std::size_t mark = watcher.seen->size();
  for (int i = 0; i < 15; ++i) {
    auto f = makeFrame(1920, 1080);
    sent.insert(f->memoryID());
    ASSERT_EQ(feeder.send(f), kMediaIONoError);
    rig.loop.advanceSeconds(1.0 / 15);
  }
  // At most one placeholder may appear among the 15 sent frames.
  EXPECT_LE(placeholdersSince(mark), 1u);
  // Silence: nothing for just under a second, then the placeholders again.
  mark = watcher.seen->size();
  // The last frame went out 1/15 s before this mark, so after 0.9 s about 0.967 s have passed:
  // still under a second.
  rig.loop.advanceSeconds(0.9);
  EXPECT_EQ(placeholdersSince(mark), 0u);
  // This brings the silence to about 1.167 s. The 0.167 s past the one-second point holds about 5
  // ticks at 30 Hz, and at least 3 are required.
  rig.loop.advanceSeconds(0.2);
  EXPECT_GE(placeholdersSince(mark), 3u);
}

TEST(CameraExtensionPlaceholder, SinkStopBringsThemBackAtTheNextTick) {
  CameraExtensionRig rig;
  auto watcher = rig.connect();
  auto feeder = rig.connect();
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  auto f = makeFrame(1920, 1080);
  ASSERT_EQ(feeder.send(f), kMediaIONoError);
  // 20 ms is shorter than one 33 ms tick, yet the sent frame must already be the watcher's latest.
  rig.loop.advance(std::chrono::milliseconds(20));
  ASSERT_EQ(watcher.seen->back().buffer, f.get());
  ASSERT_EQ(feeder.stopSink(), kMediaIONoError);
  const std::size_t mark = watcher.seen->size();
  // One tick after the sink stops brings exactly one new frame, and it is not the fed one.
  rig.loop.advanceSeconds(1.0 / 30);
  EXPECT_EQ(watcher.seen->size(), mark + 1);
  EXPECT_NE(watcher.seen->back().memoryID, f->memoryID());
}

TEST(CameraExtensionPlaceholder, EndWithTheLastWatcherAndRestartAtOnceForANewOne) {
  CameraExtensionRig rig;
  auto a = rig.connect(), b = rig.connect();
  ASSERT_EQ(a.watch(), kMediaIONoError);
  ASSERT_EQ(b.watch(), kMediaIONoError);
  rig.loop.advanceSeconds(0.5);
  ASSERT_EQ(a.stopWatching(), kMediaIONoError);
  const std::size_t before = b.seen->size();
  rig.loop.advanceSeconds(0.5);
  // 0.5 s at 30 Hz is 15 ticks; requiring 14 leaves room for one.
  EXPECT_GE(b.seen->size(), before + 14) << "one watcher leaving does not stop the other's frames";
  ASSERT_EQ(b.stopWatching(), kMediaIONoError);
  // Each watcher that stops logs its own "Source stream stopped" line, so two watchers give a
  // count of 2.
  EXPECT_EQ(rig.countLog("Source stream stopped"), 2u);
  rig.loop.advanceSeconds(1);
  EXPECT_EQ(rig.loop.pendingCount(), 0u) << "no timer left ticking";
  a.seen->clear();
  ASSERT_EQ(a.watch(), kMediaIONoError);
  // Watching again after everything has stopped yields exactly one placeholder at once, just as on
  // the first start.
  rig.loop.runUntilIdle();
  EXPECT_EQ(a.seen->size(), 1u);
}

TEST(CameraExtensionPlaceholder, RefusesASixthBufferWhileFiveAreHeldAndLogsTheStatus) {
  CameraExtensionRig rig;
  auto watcher = rig.connect();
  *watcher.keep = true;
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  rig.loop.runUntilIdle();
  // The frame delivered at once plus 4 ticks gives the 5 held buffers.
  rig.loop.advanceSeconds(4.0 / 30);
  ASSERT_EQ(watcher.kept->size(), 5u);
  rig.clearLog();
  rig.loop.advanceSeconds(1.0 / 30);
  EXPECT_EQ(watcher.kept->size(), 5u) << "no frame for that tick";
  EXPECT_EQ(rig.countLog("Placeholder pixel buffer allocation failed (-6689)"), 1u);
  // Failures repeat on every tick; the log keeps to a few lines.
  rig.loop.advanceSeconds(3);
  EXPECT_LE(rig.logLines().size(), 3u);
  // Buffers released downstream are reused.
  watcher.kept->clear();
  const std::size_t mark = watcher.seen->size();
  rig.loop.advanceSeconds(1.0 / 30);
  EXPECT_EQ(watcher.seen->size(), mark + 1);
}

}  // namespace
}  // namespace orvella
