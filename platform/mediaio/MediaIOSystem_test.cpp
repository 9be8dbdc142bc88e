// The media I/O layer in one process: per-client streams, sink queues and the client's view.
#include "platform/mediaio/MediaIOSystem.h"

#include <gtest/gtest.h>

#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

using testing::TestProvider;

// Each connect() builds a separate MediaIOSystem on the same connector, so a and b act as two
// clients of one provider.
class MediaIOLayer : public ::testing::Test {
 protected:
  MediaIOLayer() { connector->publish("test", p.provider); }
  ~MediaIOLayer() override {
    connector->withdraw("test");
    loop.runUntilIdle();
  }
  struct Client {
    std::shared_ptr<MediaIOSystem> system;
    MediaIOObjectID camera = 0, source = 0, feeder = 0, sink = 0;
  };
  // The provider is expected to publish the camera first, with its source stream, and the feeder
  // second, with its sink stream.
  Client connect() {
    Client c{MediaIOSystem::create(connector)};
    auto devices = c.system->devices();
    EXPECT_EQ(devices.size(), 2u);
    c.camera = devices.at(0), c.feeder = devices.at(1);
    c.source = c.system->streams(c.camera).at(0);
    c.sink = c.system->streams(c.feeder).at(0);
    return c;
  }
  static PixelBufferRef frame() { return PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48); }

  rt::DeterministicLoop loop;
  TestProvider p;
  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();
};

TEST_F(MediaIOLayer, FindsDevicesByUIDAndAnswersLayerAndSourceProperties) {
  auto c = connect();
  EXPECT_EQ(c.system->stringProperty(c.camera, MediaIOProperty::deviceUID), "TestCamera_UID");
  EXPECT_EQ(c.system->stringProperty(c.feeder, MediaIOProperty::deviceUID), "FEED-ID") << "no legacy id: the device id";
  EXPECT_EQ(c.system->stringProperty(c.camera, MediaIOProperty::deviceName), "Test Camera");
  EXPECT_EQ(c.system->stringProperty(c.camera, MediaIOProperty::deviceModel), "Test Model");
  EXPECT_EQ(c.system->integerProperty(c.sink, MediaIOProperty::streamDirection), 1);
  MediaIOPropertyValue v;
  // The camera does not answer a sink property.
  EXPECT_EQ(c.system->getProperty(c.camera, MediaIOProperty::streamSinkEndOfData, v), kMediaIOUnknownPropertyError);
  // 9999 is not an id this system has assigned.
  EXPECT_EQ(c.system->getProperty(9999, MediaIOProperty::deviceUID, v), kMediaIOBadObjectError);
  EXPECT_NE(c.system->setProperty(c.camera, MediaIOProperty::deviceUID, std::string("x")), kMediaIONoError);
  EXPECT_EQ(c.system->startStream(c.feeder, c.source), kMediaIOBadObjectError) << "stream of another device";
}

// A second start by the same client does not reach the source, so starts stays 1. A stop from a
// client that never started is refused before the source sees it. Each client's own start and stop
// are counted. With authorisation turned off, a start fails and is not counted.
TEST_F(MediaIOLayer, StartsAStreamOncePerClientAndRefusesToStopWhatAClientDidNotStart) {
  auto a = connect(), b = connect();
  EXPECT_EQ(a.system->startStream(a.camera, a.source), kMediaIONoError);
  EXPECT_EQ(a.system->startStream(a.camera, a.source), kMediaIONoError);
  EXPECT_EQ(p.sourceStream.starts, 1);
  EXPECT_EQ(b.system->stopStream(b.camera, b.source), kMediaIONotRunningError);
  EXPECT_EQ(p.sourceStream.stops, 0) << "a stranger's stop never reaches the source";
  EXPECT_EQ(b.system->startStream(b.camera, b.source), kMediaIONoError);
  EXPECT_EQ(p.sourceStream.starts, 2);
  EXPECT_EQ(a.system->stopStream(a.camera, a.source), kMediaIONoError);
  EXPECT_EQ(a.system->stopStream(a.camera, a.source), kMediaIONotRunningError);
  EXPECT_EQ(p.sourceStream.stops, 1);
  p.sourceStream.authorize = false;
  EXPECT_NE(a.system->startStream(a.camera, a.source), kMediaIONoError);
  EXPECT_EQ(p.sourceStream.starts, 2);
}

TEST_F(MediaIOLayer, AClientThatDisconnectsHasItsStreamsStoppedAndTheProviderTold) {
  auto a = connect();
  ASSERT_EQ(a.system->startStream(a.camera, a.source), kMediaIONoError);
  ASSERT_EQ(a.system->startStream(a.feeder, a.sink), kMediaIONoError);
  EXPECT_TRUE(p.camera->isRunningSomewhere());
  EXPECT_EQ(p.connects, 1);
  // Dropping the link stops both streams this client started and ends its session with the
  // provider.
  a.system->disconnectAll();
  EXPECT_EQ(p.sourceStream.stops, 1);
  EXPECT_EQ(p.sinkStream.stops, 1);
  EXPECT_FALSE(p.camera->isRunningSomewhere());
  EXPECT_EQ(p.disconnects, 1);
  EXPECT_EQ(p.provider->sessionCount(), 0u);
}

// The sink queue's capacity, 4, comes from the stream's advertised size. Once a's queue holds four
// frames the fifth is refused, while b's queue stays empty.
TEST_F(MediaIOLayer, SinkQueuesArePerClientBoundedAndConsumedInOrder) {
  auto a = connect(), b = connect();
  std::shared_ptr<MediaIOBufferQueue> qa, qb;
  ASSERT_EQ(a.system->copyBufferQueue(a.sink, nullptr, qa), kMediaIONoError);
  ASSERT_EQ(b.system->copyBufferQueue(b.sink, nullptr, qb), kMediaIONoError);
  EXPECT_EQ(qa->capacity(), 4u) << "the size the stream advertises";
  EXPECT_EQ(qa->enqueue(VideoSampleBuffer{frame()}), kMediaIONotRunningError) << "not started";
  ASSERT_EQ(a.system->startStream(a.feeder, a.sink), kMediaIONoError);
  ASSERT_EQ(b.system->startStream(b.feeder, b.sink), kMediaIONoError);
  std::vector<PixelBufferRef> frames;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(frame());
    ASSERT_EQ(qa->enqueue(VideoSampleBuffer{frames.back(), MediaTime{i, 30}}), kMediaIONoError);
  }
  EXPECT_EQ(qa->enqueue(VideoSampleBuffer{frame()}), kMediaIOQueueFullError);
  EXPECT_EQ(qb->count(), 0u);

  auto clients = p.sinkStream.runningClients();
  ASSERT_EQ(clients.size(), 2u);
  std::vector<std::pair<std::uint64_t, const PixelBuffer*>> got;
  int errors = 0;
  auto consume = [&](const MediaIOClientRef& client) {
    p.sink->consumeSampleBuffer(client, [&](std::optional<VideoSampleBuffer> s, std::uint64_t seq, std::uint32_t, bool,
                                            const MediaIOStatus& error) {
      if (s) got.emplace_back(seq, s->imageBuffer.get());
      else errors += !error.ok();
    });
  };
  // This assumes clients[0] is client a. Each request takes one frame at once, with sequence
  // numbers 0 to 3 in enqueue order.
  for (int i = 0; i < 4; ++i) consume(clients[0]);
  EXPECT_EQ(qa->count(), 0u) << "taken from the queue at once";
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].first, i);
    EXPECT_EQ(got[i].second, frames[i].get());
  }
  // An empty queue keeps the request until the client enqueues again.
  consume(clients[0]);
  EXPECT_EQ(got.size(), 4u);
  auto late = frame();
  ASSERT_EQ(qa->enqueue(VideoSampleBuffer{late}), kMediaIONoError);
  // The waiting request is answered inside enqueue() itself, so the fifth frame arrives with
  // sequence number 4 before enqueue() returns.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4], (std::pair<std::uint64_t, const PixelBuffer*>{4, late.get()}));
  EXPECT_EQ(qa->count(), 0u);
  // A waiting request ends with an error when its client stops; so does one for a stranger.
  consume(clients[0]);
  ASSERT_EQ(a.system->stopStream(a.feeder, a.sink), kMediaIONoError);
  EXPECT_EQ(errors, 1);
  consume(clients[0]);
  // The first error comes from the request that was waiting when a stopped; the second from a
  // request made after a stopped.
  EXPECT_EQ(errors, 2);
  // A client that stops loses what it had queued, and the client's count follows.
  ASSERT_EQ(qb->enqueue(VideoSampleBuffer{frame()}), kMediaIONoError);
  ASSERT_EQ(b.system->stopStream(b.feeder, b.sink), kMediaIONoError);
  EXPECT_EQ(qb->count(), 0u);
}

// Ten frames reach a queue that holds 8, so the two oldest are dropped and the head is frame 2.
// Client b registered a queue but never started the stream, so it gets nothing. Enqueueing into a
// source queue is illegal.
TEST_F(MediaIOLayer, SourceFramesReachOnlyTheClientsThatRunTheStream) {
  auto a = connect(), b = connect();
  std::shared_ptr<MediaIOBufferQueue> qa, qb;
  int altered = 0;
  ASSERT_EQ(a.system->copyBufferQueue(a.source, [&] { ++altered; }, qa), kMediaIONoError);
  ASSERT_EQ(b.system->copyBufferQueue(b.source, nullptr, qb), kMediaIONoError);
  ASSERT_EQ(a.system->startStream(a.camera, a.source), kMediaIONoError);
  for (int i = 0; i < 10; ++i) p.source->send(VideoSampleBuffer{frame(), MediaTime{i, 30}}, 0, 0);
  EXPECT_EQ(altered, 10);
  EXPECT_EQ(qa->count(), 8u) << "a full queue lets the oldest go";
  EXPECT_EQ(qa->dequeue()->presentationTimeStamp, (MediaTime{2, 30}));
  EXPECT_EQ(qb->count(), 0u);
  EXPECT_EQ(qa->enqueue(VideoSampleBuffer{frame()}), kMediaIOIllegalOperationError);
}

// Withdrawing the provider stops the client's sink stream, and the old ids stop resolving. After
// publishing again, the devices get new ids numbered on from the old ones, and the old ids still
// read as gone.
TEST_F(MediaIOLayer, AProviderThatComesBackGetsNewIdsAndTheOldOnesReadAsGone) {
  auto c = connect();
  std::shared_ptr<MediaIOBufferQueue> q;
  ASSERT_EQ(c.system->copyBufferQueue(c.sink, nullptr, q), kMediaIONoError);
  ASSERT_EQ(c.system->startStream(c.feeder, c.sink), kMediaIONoError);
  connector->withdraw("test");
  EXPECT_EQ(p.sinkStream.stops, 1) << "the provider's end stops the client's streams";
  EXPECT_FALSE(c.system->stringProperty(c.feeder, MediaIOProperty::deviceUID));
  EXPECT_EQ(q->enqueue(VideoSampleBuffer{frame()}), kMediaIONotRunningError);
  EXPECT_TRUE(c.system->devices().empty());
  connector->publish("test", p.provider);
  auto devices = c.system->devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[0], c.camera);
  EXPECT_NE(devices[1], c.feeder);
  EXPECT_FALSE(c.system->stringProperty(c.feeder, MediaIOProperty::deviceUID));
  EXPECT_EQ(c.system->stringProperty(devices[0], MediaIOProperty::deviceUID), "TestCamera_UID");
}

}  // namespace
}  // namespace orvella
