#include "app/video/VirtualCameraSinkConnection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "app/shell/DebugLogCapture.h"
#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

using testing::TestDeviceSource;
using testing::TestStreamSource;

// A provider publishing devices with the given UIDs and stream directions.
class FakeExtension final : public MediaIOProviderSource {
 public:
  struct Device {
    std::string uid;
    std::vector<MediaIOStreamDirection> streams;
  };
  explicit FakeExtension(std::vector<Device> published) {
    provider = MediaIOProvider::create(*this);
    for (const auto& d : published) {
      auto device = std::make_shared<MediaIODevice>(d.uid + " device", "ID-" + d.uid, d.uid, deviceSource);
      for (auto direction : d.streams) {
        auto& source = *sources.emplace_back(std::make_unique<TestStreamSource>());
        source.queueSize = 8;
        streams.push_back(std::make_shared<MediaIOStream>("s", "S" + std::to_string(streams.size()), direction,
                                                          MediaIOClockType::hostTime, source));
        device->addStream(streams.back());
      }
      provider->addDevice(device);
      devices.push_back(device);
    }
  }
  MediaIOStatus connect(const MediaIOClientRef&) override { return {}; }
  void disconnect(const MediaIOClientRef&) override {}
  MediaIOPropertySet availableProperties() const override { return {}; }
  MediaIOPropertyValues providerProperties(const MediaIOPropertySet&) override { return {}; }
  MediaIOStatus setProviderProperties(const MediaIOPropertyValues&) override { return {}; }

  // Takes every buffer the sink's clients have queued on `stream`. As a consumer does, it keeps
  // one request waiting on an empty queue; a buffer that request gets counts for the next drain.
  std::vector<VideoSampleBuffer> drain(std::size_t stream) {
    for (auto& client : sources[stream]->runningClients()) {
      while (!*waiting) {
        *waiting = true;
        streams[stream]->consumeSampleBuffer(client, [taken = taken, waiting = waiting](std::optional<VideoSampleBuffer> s,
                                                                                     std::uint64_t, std::uint32_t, bool,
                                                                                     const MediaIOStatus&) {
          *waiting = false;
          if (s) taken->push_back(*s);
        });
      }
    }
    return std::exchange(*taken, {});
  }

  std::shared_ptr<std::vector<VideoSampleBuffer>> taken = std::make_shared<std::vector<VideoSampleBuffer>>();
  std::shared_ptr<bool> waiting = std::make_shared<bool>(false);
  TestDeviceSource deviceSource;
  std::vector<std::unique_ptr<TestStreamSource>> sources;
  std::shared_ptr<MediaIOProvider> provider;
  std::vector<std::shared_ptr<MediaIODevice>> devices;
  std::vector<std::shared_ptr<MediaIOStream>> streams;
};

const FakeExtension::Device kFeeder{"OrvellaCameraFeeder_UID", {MediaIOStreamDirection::sink}};
const FakeExtension::Device kCamera{"OrvellaCameraDevice_UID", {MediaIOStreamDirection::source}};

class VirtualCameraSinkConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    debugLog = std::make_unique<testing::DebugLogCapture>("sink");
    sink = std::make_unique<VirtualCameraSinkConnection>(system);
    sink->setConnectionChanged([this](bool v) { reports.push_back(v); });
  }
  void TearDown() override {
    sink.reset();
    system->disconnectAll();
    connector->withdraw("ext");
    loop.runUntilIdle();
    debugLog.reset();
  }
  void publish(std::vector<FakeExtension::Device> published) {
    extension = std::make_unique<FakeExtension>(std::move(published));
    connector->publish("ext", extension->provider);
  }
  void withdraw() { connector->withdraw("ext"); }
  std::vector<std::string> log() { return debugLog->lines(); }
  PixelBufferRef frame(int w = 64, int h = 48) { return PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h); }
  // A frame that finds no connection asks for one and is dropped; the connection is made on the
  // sink's own queue.
  void sendAndSettle(MediaTime at = {}) {
    sink->send(frame(), at);
    loop.runUntilIdle();
  }

  rt::DeterministicLoop loop;
  std::unique_ptr<testing::DebugLogCapture> debugLog;
  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();
  std::shared_ptr<MediaIOSystem> system = MediaIOSystem::create(connector);
  std::unique_ptr<FakeExtension> extension;
  std::unique_ptr<VirtualCameraSinkConnection> sink;
  std::vector<bool> reports;
};

TEST_F(VirtualCameraSinkConnectionTest, WithoutTheExtensionTriesEveryTwoSecondsAndLogsOnlySomeAttempts) {
  // Frames at 10 per second for 410 s.
  for (int i = 0; i < 4100; ++i) {
    sink->send(frame(), MediaTime::fromSeconds(i * 0.1));
    loop.advanceSeconds(0.1);
  }
  EXPECT_EQ(sink->connectAttempts(), 205);  // at 0, 2, 4, ... 408 s
  std::vector<std::string> expected;
  for (int n : {1, 2, 3, 4, 5, 6, 100, 200}) {
    expected.push_back("vcam sink [" + std::to_string(n) +
                       "]: virtual camera sink device not found (uids [\"OrvellaCameraFeeder_UID\", \"OrvellaCameraDevice_UID\"])");
  }
  EXPECT_EQ(log(), expected);
  EXPECT_TRUE(reports.empty()) << "never connected, so never reported";
}

TEST_F(VirtualCameraSinkConnectionTest, ConnectsToTheFeederAndEnqueuesFramesOfOneThirtiethSecond) {
  publish({kCamera, kFeeder});
  sendAndSettle();
  sink->send(frame(), MediaTime::fromSeconds(7.5));
  EXPECT_EQ(sink->matchedDeviceUID(), "OrvellaCameraFeeder_UID");
  EXPECT_TRUE(sink->isConnected());
  EXPECT_EQ(reports, std::vector<bool>{true});
  sink->send(frame(1280, 720), MediaTime::fromSeconds(7.6));  // another size: same connection
  sink->send(frame(1920, 1080), MediaTime::fromSeconds(7.7));
  auto got = extension->drain(1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].presentationTimeStamp, MediaTime::fromSeconds(7.5));
  EXPECT_EQ(got[0].duration, (MediaTime{1, 30}));
  EXPECT_FALSE(got[0].decodeTimeStamp.isValid());
  EXPECT_EQ(got[1].imageBuffer->width(), 1280);
  EXPECT_EQ(got[2].imageBuffer->width(), 1920);
  EXPECT_EQ(reports, std::vector<bool>{true});
  auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("vcam sink: CONNECTED (device ", 0), 0u) << lines[0];
}

TEST_F(VirtualCameraSinkConnectionTest, ChoosesItsStreamByDirection) {
  struct Case {
    std::vector<FakeExtension::Device> published;
    std::string matched;
    std::vector<bool> reports;
    std::string logStart;
  } cases[] = {
      // Only the public camera, with a sink-direction stream: used.
      {{{"OrvellaCameraDevice_UID", {MediaIOStreamDirection::source, MediaIOStreamDirection::sink}}},
       "OrvellaCameraDevice_UID", {true}, "vcam sink: CONNECTED"},
      // A feeder whose single stream is not a sink: still taken, and said so (the stream then
      // refuses the frame, which drops the connection).
      {{{"OrvellaCameraFeeder_UID", {MediaIOStreamDirection::source}}}, "OrvellaCameraFeeder_UID", {true, false},
       "vcam sink: feeder single stream "},
      // The public camera gets no such fallback.
      {{kCamera}, "OrvellaCameraDevice_UID", {}, "vcam sink [1]: device "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logStart);
    TearDown();
    reports.clear();
    SetUp();
    publish(c.published);
    sendAndSettle();
    sink->send(frame(), MediaTime::fromSeconds(1));
    EXPECT_EQ(sink->matchedDeviceUID(), c.matched);
    EXPECT_EQ(reports, c.reports);
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.logStart, 0), 0u) << lines[0];
  }
}

TEST_F(VirtualCameraSinkConnectionTest, DropsFramesWhileTheQueueIsFullWithoutDisconnecting) {
  publish({kFeeder});
  sendAndSettle();
  for (int i = 0; i < 12; ++i) sink->send(frame(), MediaTime{i, 30});
  auto got = extension->drain(0);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got.back().presentationTimeStamp, (MediaTime{7, 30})) << "the first eight kept, the rest dropped";
  EXPECT_TRUE(sink->isConnected());
  sink->send(frame(), MediaTime{20, 30});
  EXPECT_EQ(extension->drain(0).size(), 1u);
  EXPECT_EQ(reports, std::vector<bool>{true});
}

TEST_F(VirtualCameraSinkConnectionTest, NoticesTheExtensionGoneAtTheLivenessCheckAndReconnectsWhenItReturns) {
  publish({kCamera, kFeeder});
  sendAndSettle();
  ASSERT_TRUE(sink->isConnected());
  withdraw();
  // Within 5 s of the connection nothing is checked; the enqueue itself fails and drops it.
  loop.advanceSeconds(1);
  sink->send(frame(), {});
  EXPECT_FALSE(sink->isConnected());
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  // The next frame tries again at once, and fails.
  sendAndSettle();
  auto lines = log();
  EXPECT_EQ(lines.back().rfind("vcam sink [1]: virtual camera sink device not found", 0), 0u) << lines.back();
  // The extension comes back (a new process): the first frame 2 s after the failed try connects.
  publish({kCamera, kFeeder});
  loop.advanceSeconds(1);
  sendAndSettle();
  EXPECT_FALSE(sink->isConnected()) << "too soon after the failed try";
  loop.advanceSeconds(1);
  sendAndSettle();
  EXPECT_TRUE(sink->isConnected());
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
  sink->send(frame(), {});
  EXPECT_EQ(extension->drain(1).size(), 1u);
}

TEST_F(VirtualCameraSinkConnectionTest, TheLivenessCheckDropsAConnectionWhoseDeviceVanished) {
  publish({kCamera, kFeeder});
  sendAndSettle();
  ASSERT_TRUE(sink->isConnected());
  // The device vanishes while the stream's queue still takes frames (here: the provider's
  // devices are replaced under the same link), so only the 5 s check can tell.
  auto oldDevice = *sink->findDevice();
  withdraw();
  publish({kCamera, kFeeder});
  loop.advanceSeconds(4.9);
  EXPECT_FALSE(system->stringProperty(oldDevice, MediaIOProperty::deviceUID));
  loop.advanceSeconds(0.2);
  sendAndSettle();
  EXPECT_TRUE(sink->isConnected()) << "dropped, then connected again in the same check";
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
  EXPECT_NE(*sink->findDevice(), oldDevice);
}

// The frame path never makes a request to the extension: a frame without a connection only asks
// for one and is dropped, and the connection is made on the sink's own queue.
TEST_F(VirtualCameraSinkConnectionTest, AFrameNeverWaitsForTheConnection) {
  publish({kFeeder});
  sink->send(frame(), MediaTime{1, 30});
  sink->send(frame(), MediaTime{2, 30});
  EXPECT_FALSE(sink->isConnected()) << "the frame path connected";
  EXPECT_EQ(sink->matchedDeviceUID(), std::nullopt) << "the frame path looked for the device";
  loop.runUntilIdle();
  EXPECT_TRUE(sink->isConnected());
  EXPECT_EQ(sink->connectAttempts(), 0) << "one connection for both frames, made at the first try";
  EXPECT_TRUE(extension->drain(0).empty()) << "frames without a connection are dropped";
  sink->send(frame(), MediaTime{3, 30});
  const auto got = extension->drain(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].presentationTimeStamp, (MediaTime{3, 30}));
}

TEST_F(VirtualCameraSinkConnectionTest, AnswersWhetherThePublicCameraRunsSomewhere) {
  EXPECT_EQ(sink->cameraDeviceIsRunningSomewhere(), std::nullopt) << "no devices";
  publish({kFeeder});
  EXPECT_EQ(sink->cameraDeviceIsRunningSomewhere(), std::nullopt) << "no camera device";
  withdraw();
  publish({kCamera, kFeeder});
  EXPECT_EQ(sink->cameraDeviceIsRunningSomewhere(), false);
  // Another process (a second system) reads the camera.
  auto reader = MediaIOSystem::create(connector);
  auto camera = reader->devices().at(0);
  ASSERT_EQ(reader->startStream(camera, reader->streams(camera).at(0)), kMediaIONoError);
  EXPECT_EQ(sink->cameraDeviceIsRunningSomewhere(), true);
  reader->disconnectAll();
  EXPECT_EQ(sink->cameraDeviceIsRunningSomewhere(), false);
}

}  // namespace
}  // namespace orvella
