// Sink consumption and frame forwarding: what the main program enqueues reaches the watchers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionTestRig.h"

namespace orvella {
namespace {

using testing::CameraExtensionRig;
using testing::ExtensionClient;
using testing::makeFrame;

class CameraExtensionForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    feeder = rig.connect();
    watcher = rig.connect();
    ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  }
  // Sends one frame and lets the extension take it: its request waits at the stream and is
  // answered by the send; the clock moves on a little beyond.
  void sendAndDeliver(const PixelBufferRef& frame, MediaTime pts = MediaTime::fromSeconds(5)) {
    ASSERT_EQ(feeder.send(frame, pts), kMediaIONoError);
    rig.loop.advance(std::chrono::milliseconds(11));
  }
  std::size_t placeholders() const {
    std::size_t n = 0;
    for (const auto& f : *watcher.seen) n += f.memoryID != 0 && !sent.count(f.memoryID);
    return n;
  }

  CameraExtensionRig rig;
  ExtensionClient feeder, watcher;
  std::set<std::uint64_t> sent;
};

TEST_F(CameraExtensionForwarding, RestampsEveryFrameWithTheHostTimeInOrderWithoutCopying) {
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  rig.loop.runUntilIdle();
  watcher.seen->clear();  // the first placeholder
  std::vector<PixelBufferRef> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(makeFrame(1920, 1080, static_cast<std::uint8_t>(50 + i)));
  for (auto& f : frames) ASSERT_EQ(feeder.send(f, MediaTime::fromSeconds(1000 + 2 * static_cast<double>(&f - frames.data()))), kMediaIONoError);
  rig.loop.advanceSeconds(0.2);
  ASSERT_EQ(watcher.seen->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& seen = (*watcher.seen)[i];
    EXPECT_EQ(seen.buffer, frames[i].get()) << "the very buffer, in order, no copy";
    EXPECT_EQ(seen.presentationTime, seen.arrivalHostTime) << "restamped with the host time at arrival";
    EXPECT_EQ(seen.duration, (MediaTime{1, 30}));
    EXPECT_FALSE(seen.decodeTime.isValid());
  }
  EXPECT_EQ(feeder.queue->count(), 0u);
}

TEST_F(CameraExtensionForwarding, ConsumesAndReportsFramesNobodyWatchesWithoutSendingThem) {
  for (int i = 0; i < 4; ++i) {
    const MediaTime sentAt = hostTimeNow();
    sendAndDeliver(makeFrame(1920, 1080));
    auto reported = feeder.queue->lastScheduledOutput();
    ASSERT_TRUE(reported) << i;
    EXPECT_EQ(reported->sequenceNumber, static_cast<std::uint64_t>(i));
    EXPECT_EQ(reported->hostTimeInNanoseconds, static_cast<std::uint64_t>(sentAt.value)) << "the host time at arrival";
  }
  EXPECT_EQ(feeder.queue->count(), 0u) << "consumed at the rate they are sent";
  EXPECT_TRUE(watcher.seen->empty());
  // Someone starts watching while frames flow: frames, no placeholder.
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  for (int i = 0; i < 10; ++i) {
    auto f = makeFrame(1920, 1080);
    sent.insert(f->memoryID());
    sendAndDeliver(f);
    rig.loop.advance(std::chrono::milliseconds(22));
  }
  EXPECT_EQ(placeholders(), 0u);
  EXPECT_EQ(watcher.seen->size(), 10u);
}

TEST_F(CameraExtensionForwarding, AFrameOfAnotherTableSizeSwitchesTheActiveFormatOnce) {
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  auto index = [&](MediaIOObjectID stream) { return watcher.system->integerProperty(stream, MediaIOProperty::streamActiveFormatIndex); };
  EXPECT_EQ(index(watcher.cameraStream), 1);
  rig.clearLog();
  for (int i = 0; i < 3; ++i) sendAndDeliver(makeFrame(1280, 720));
  EXPECT_EQ(index(watcher.cameraStream), 0);
  EXPECT_EQ(index(watcher.sinkStream), 0);
  EXPECT_EQ(rig.countLog("Active resolution switched to 1280x720 (index 0)"), 1u);
  // A size outside the table is forwarded at its size and changes nothing.
  rig.clearLog();
  watcher.seen->clear();
  sendAndDeliver(makeFrame(640, 480));
  ASSERT_FALSE(watcher.seen->empty());
  EXPECT_EQ(watcher.seen->back().width, 640);
  EXPECT_EQ(index(watcher.cameraStream), 0);
  for (const auto& line : rig.logLines()) EXPECT_EQ(line.find("Active resolution"), std::string::npos) << line;
  // Back to 1080p, then 4K.
  sendAndDeliver(makeFrame(1920, 1080));
  sendAndDeliver(makeFrame(3840, 2160));
  EXPECT_EQ(index(watcher.cameraStream), 2);
  EXPECT_EQ(rig.countLog("Active resolution switched to 1920x1080 (index 1)"), 1u);
  EXPECT_EQ(rig.countLog("Active resolution switched to 3840x2160 (index 2)"), 1u);
}

TEST_F(CameraExtensionForwarding, StoppingTheSinkClearsItsStateButKeepsTheActiveSize) {
  sendAndDeliver(makeFrame(1280, 720));
  ASSERT_EQ(feeder.stopSink(), kMediaIONoError);
  // Frames enqueued after the stop are refused; the chain has ended.
  EXPECT_NE(feeder.send(makeFrame(1280, 720)), kMediaIONoError);
  EXPECT_EQ(watcher.system->integerProperty(watcher.cameraStream, MediaIOProperty::streamActiveFormatIndex), 0);
  EXPECT_EQ(rig.countLog("Sink stream stopped"), 1u);
  // Watching now gives placeholders at once, at the last size seen.
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  rig.loop.runUntilIdle();
  ASSERT_EQ(watcher.seen->size(), 1u);
  EXPECT_EQ(watcher.seen->front().width, 1280);
}

TEST_F(CameraExtensionForwarding, TheLastSinkClientStartedIsConsumedAndTheOneBeforeTakesOverWhenItStops) {
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  auto second = rig.connect();
  ASSERT_EQ(second.startSink(), kMediaIONoError);
  // The request the first program's chain had already made is answered like any other; after
  // that its frames wait, and the second's are consumed.
  auto answered = makeFrame(64, 48, 9), fromFirst = makeFrame(64, 48, 1), fromSecond = makeFrame(64, 48, 2);
  ASSERT_EQ(feeder.send(answered), kMediaIONoError);
  ASSERT_EQ(feeder.send(fromFirst), kMediaIONoError);
  ASSERT_EQ(second.send(fromSecond), kMediaIONoError);
  rig.loop.advanceSeconds(0.1);
  std::vector<const PixelBuffer*> got;
  for (const auto& f : *watcher.seen) got.push_back(f.buffer);
  EXPECT_NE(std::find(got.begin(), got.end(), answered.get()), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), fromSecond.get()), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), fromFirst.get()), got.end());
  EXPECT_EQ(feeder.queue->count(), 1u);
  // The second stops: the first's frames flow again, the queued one first.
  ASSERT_EQ(second.stopSink(), kMediaIONoError);
  rig.loop.advanceSeconds(0.1);
  got.clear();
  for (const auto& f : *watcher.seen) got.push_back(f.buffer);
  EXPECT_NE(std::find(got.begin(), got.end(), fromFirst.get()), got.end());
  EXPECT_EQ(feeder.queue->count(), 0u);
  auto next = makeFrame(64, 48, 3);
  sendAndDeliver(next);
  EXPECT_EQ(watcher.seen->back().buffer, next.get());
}

TEST_F(CameraExtensionForwarding, OneSinkClientStoppingDoesNotCutTheOthersFrames) {
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  auto second = rig.connect();
  ASSERT_EQ(second.startSink(), kMediaIONoError);
  ASSERT_EQ(feeder.stopSink(), kMediaIONoError);  // the earlier client leaves
  auto frame = makeFrame(64, 48);
  ASSERT_EQ(second.send(frame), kMediaIONoError);
  rig.loop.advance(std::chrono::milliseconds(11));
  EXPECT_EQ(watcher.seen->back().buffer, frame.get());
}

// The layer starts the sink stream for a client that then does not run it: every request is
// answered at once without a buffer, and the extension asks again 10 ms later, for as long as the
// client stays started, without spinning.
TEST_F(CameraExtensionForwarding, ARequestAnsweredWithoutABufferIsRepeatedTenMillisecondsLater) {
  // The extension's own sink stream (a client's object ids are its own: they match the
  // extension's only in a process that made no other rig before).
  std::shared_ptr<MediaIOStream> stream;
  for (const auto& device : rig.extension->provider()->devices()) {
    if (device->uid() == CameraExtensionConstants::feederDeviceUID && !device->streams().empty()) stream = device->streams()[0];
  }
  ASSERT_TRUE(stream);
  MediaIOStreamSource& sink = stream->source();
  const auto absent = std::make_shared<MediaIOClient>(999, 0, "a client that never runs the stream");
  ASSERT_TRUE(sink.authorizedToStartStream(absent));
  ASSERT_TRUE(sink.startStream(absent).ok());
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.loop.advance(std::chrono::milliseconds(9)), 0u) << "nothing is asked again before 10 ms";
  EXPECT_EQ(rig.loop.advance(std::chrono::milliseconds(1)), 1u) << "asked again at 10 ms";
  EXPECT_EQ(rig.loop.advance(std::chrono::milliseconds(100)), 10u) << "and every 10 ms after";

  ASSERT_TRUE(sink.stopStream(absent).ok());
  rig.loop.advance(std::chrono::milliseconds(10));  // the pending request ends its chain
  EXPECT_EQ(rig.loop.advance(std::chrono::milliseconds(100)), 0u) << "no more requests once it stopped";

  // The feeder, which waited all along, is consumed as before.
  const PixelBufferRef frame = makeFrame(1920, 1080);
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  sendAndDeliver(frame);
  EXPECT_EQ(feeder.queue->count(), 0u);
}

TEST_F(CameraExtensionForwarding, AFeederThatDisconnectsStopsItsSink) {
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  sendAndDeliver(makeFrame(64, 48));
  feeder.system->disconnectAll();
  EXPECT_EQ(rig.countLog("Sink stream stopped"), 1u);
  // No frame since the sink stopped: placeholders at the next tick.
  watcher.seen->clear();
  rig.loop.advanceSeconds(0.04);
  EXPECT_FALSE(watcher.seen->empty());
  EXPECT_EQ(watcher.seen->front().width, 1920);
}

}  // namespace
}  // namespace orvella
