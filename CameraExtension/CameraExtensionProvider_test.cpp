// The extension's provider, devices, streams and formats as a client of the system sees them.
#include "CameraExtension/CameraExtensionProvider.h"

#include <gtest/gtest.h>

#include "CameraExtension/CameraExtensionError.h"
#include "CameraExtension/CameraExtensionSinkStreamSource.h"
#include "CameraExtension/CameraExtensionTestRig.h"

namespace orvella {
namespace {

using testing::CameraExtensionRig;
using testing::makeFrame;

// Exactly one log line is expected after construction, so the device source must log nothing while
// the devices are built.
TEST(CameraExtensionProvider, PublishesTheCameraThenTheFeederAndLogsOnceStarted) {
  CameraExtensionRig rig;
  auto devices = rig.extension->provider()->devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->uid(), "OrvellaCameraDevice_UID");
  EXPECT_EQ(devices[1]->uid(), "OrvellaCameraFeeder_UID");
  EXPECT_EQ(rig.countLog("Orvella camera extension provider started"), 1u);
  EXPECT_EQ(rig.logLines().size(), 1u);
}

TEST(CameraExtensionProvider, AnswersItsManufacturerOnlyWhenAskedAndIgnoresSets) {
  CameraExtensionRig rig;
  auto& source = *rig.extension;
  auto values = source.providerProperties({MediaIOProperty::providerManufacturer});
  EXPECT_EQ(std::get<std::string>(values.at(MediaIOProperty::providerManufacturer)), "Orvella");
  // Asking only for a property this source does not list returns an empty map rather than an
  // error.
  EXPECT_TRUE(source.providerProperties({MediaIOProperty::deviceModel}).empty());
  // The set reports success but changes nothing, as the next read shows.
  EXPECT_TRUE(source.setProviderProperties({{MediaIOProperty::providerManufacturer, std::string("X")}}).ok());
  EXPECT_EQ(std::get<std::string>(source.providerProperties({MediaIOProperty::providerManufacturer})
                                       .at(MediaIOProperty::providerManufacturer)),
            "Orvella");
  // Any number of clients come and go without changing anything.
  for (int i = 0; i < 3; ++i) rig.connect().system->disconnectAll();
  EXPECT_EQ(rig.extension->provider()->devices().size(), 2u);
}

TEST(CameraExtensionDevices, AnswerNamesModelsTransportAndStreams) {
  CameraExtensionRig rig;
  auto c = rig.connect();
  ASSERT_NE(c.camera, 0u);
  ASSERT_NE(c.feeder, 0u);
  struct Case {
    MediaIOObjectID device, stream;
    const char *name, *model, *streamName;
    std::int64_t direction;
  } cases[] = {{c.camera, c.cameraStream, "Orvella Camera", "Orvella Virtual Camera", "Orvella Camera Video", 0},
               {c.feeder, c.sinkStream, "Orvella Camera Feeder", "Orvella Camera Feeder", "Orvella Camera Sink", 1}};
  for (const auto& k : cases) {
    EXPECT_EQ(c.system->stringProperty(k.device, MediaIOProperty::deviceName), k.name);
    EXPECT_EQ(c.system->stringProperty(k.device, MediaIOProperty::deviceModel), k.model);
    EXPECT_EQ(c.system->integerProperty(k.device, MediaIOProperty::deviceTransportType), 1986622068);
    // The model set succeeds at the system level but is not applied, so the next read still
    // returns the original model.
    EXPECT_EQ(c.system->setProperty(k.device, MediaIOProperty::deviceModel, std::string("other")), kMediaIONoError);
    EXPECT_EQ(c.system->stringProperty(k.device, MediaIOProperty::deviceModel), k.model);
    EXPECT_EQ(c.system->streams(k.device).size(), 1u);
    EXPECT_EQ(c.system->stringProperty(k.stream, MediaIOProperty::streamName), k.streamName);
    EXPECT_EQ(c.system->integerProperty(k.stream, MediaIOProperty::streamDirection), k.direction);
    // Both streams: the same three formats, in table order, each at exactly 1/30 s.
    auto formats = c.system->formats(k.stream);
    ASSERT_EQ(formats.size(), 3u);
    // This is the table order the formats are published in, so format index 1 is 1920x1080.
    const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(formats[i].formatDescription.pixelFormat, PixelFormat::yuv420BiPlanarVideoRange);
      EXPECT_EQ(formats[i].formatDescription.width, sizes[i].first);
      EXPECT_EQ(formats[i].formatDescription.height, sizes[i].second);
      EXPECT_EQ(formats[i].minFrameDuration, (MediaTime{1, 30}));
      EXPECT_EQ(formats[i].maxFrameDuration, (MediaTime{1, 30}));
      EXPECT_TRUE(formats[i].validFrameDurations.empty());
    }
  }
}

TEST(CameraExtensionStreams, ValidateButNeverApplyAFormatIndex) {
  CameraExtensionRig rig;
  auto c = rig.connect();
  for (auto stream : {c.cameraStream, c.sinkStream}) {
    // Both streams report the coordinator's activeResolutionIndex, here 1, which is the 1920x1080
    // entry.
    EXPECT_EQ(c.system->integerProperty(stream, MediaIOProperty::streamActiveFormatIndex), 1);
    for (std::int64_t index : {0, 1, 2}) {
      // Every index in range 0..2 is accepted, yet the active index stays 1, because
      // setStreamProperties only validates.
      EXPECT_EQ(c.system->setProperty(stream, MediaIOProperty::streamActiveFormatIndex, index), kMediaIONoError);
    }
    EXPECT_EQ(c.system->integerProperty(stream, MediaIOProperty::streamActiveFormatIndex), 1);
    for (std::int64_t index : {3, -1}) {
      // Index 3 equals the format count of 3 and fails; -1 fails because it turns into the largest
      // unsigned value in the range check.
      EXPECT_NE(c.system->setProperty(stream, MediaIOProperty::streamActiveFormatIndex, index), kMediaIONoError);
    }
    // A 1/60 s frame duration is accepted, but reading the property back still gives 1/30 s.
    EXPECT_EQ(c.system->setProperty(stream, MediaIOProperty::streamFrameDuration, MediaTime{1, 60}), kMediaIONoError);
    MediaIOPropertyValue duration;
    ASSERT_EQ(c.system->getProperty(stream, MediaIOProperty::streamFrameDuration, duration), kMediaIONoError);
    EXPECT_EQ(std::get<MediaTime>(duration), (MediaTime{1, 30}));
  }
  // The error the system gets is the extension's own.
  auto streams = rig.extension->provider()->devices()[1]->streams();
  // This calls the sink's stream source directly to see the raw status that validation returns,
  // rather than the system's error number.
  MediaIOStatus status = streams[0]->source().setStreamProperties({{MediaIOProperty::streamActiveFormatIndex, std::int64_t{3}}});
  EXPECT_EQ(status, makeStatus(CameraExtensionError::invalidFormatIndex));
  EXPECT_EQ(status.code(), 0);
}

TEST(CameraExtensionStreams, SinkAdvertisesItsQueueHoweverManyFramesPassed) {
  CameraExtensionRig rig;
  auto c = rig.connect();
  auto check = [&] {
    // These are the sink's fixed answers: a queue of 8, 1 buffer to start, no underruns and no end
    // of data, before any frames and after them.
    EXPECT_EQ(c.system->integerProperty(c.sinkStream, MediaIOProperty::streamSinkBufferQueueSize), 8);
    EXPECT_EQ(c.system->integerProperty(c.sinkStream, MediaIOProperty::streamSinkBuffersRequiredForStartup), 1);
    EXPECT_EQ(c.system->integerProperty(c.sinkStream, MediaIOProperty::streamSinkBufferUnderrunCount), 0);
    MediaIOPropertyValue eod;
    ASSERT_EQ(c.system->getProperty(c.sinkStream, MediaIOProperty::streamSinkEndOfData, eod), kMediaIONoError);
    EXPECT_EQ(std::get<bool>(eod), false);
  };
  check();
  ASSERT_EQ(c.startSink(), kMediaIONoError);
  // Sends 20 small frames 0.02 s apart, 0.4 s of host time in all, so the sink has really consumed
  // frames before the second check.
  for (int i = 0; i < 20; ++i) {
    c.send(makeFrame(64, 48));
    rig.loop.advanceSeconds(0.02);
  }
  check();
  // The camera's stream has none of the sink's properties.
  EXPECT_FALSE(c.system->integerProperty(c.cameraStream, MediaIOProperty::streamSinkBufferQueueSize));
}

TEST(CameraExtensionStreams, SinkStartNeedsAnAuthorisedClientAndTheLastOneWins) {
  CameraExtensionRig rig;
  auto sink = rig.extension->provider()->devices()[1]->streams()[0];
  auto& source = sink->source();
  auto a = std::make_shared<MediaIOClient>(101, 1, "a");
  auto b = std::make_shared<MediaIOClient>(102, 2, "b");
  // Before any authorisation there is no stored client, so starting fails with noSinkClient
  // whatever client is passed in.
  EXPECT_EQ(source.startStream(a), makeStatus(CameraExtensionError::noSinkClient));
  EXPECT_TRUE(source.authorizedToStartStream(a));
  EXPECT_TRUE(source.startStream(a).ok());
  EXPECT_TRUE(source.startStream(a).ok());
  EXPECT_TRUE(source.authorizedToStartStream(b));
  EXPECT_TRUE(source.startStream(a).ok());  // starts the authorised client, b
  // The stops are forwarded with their own client argument, and the test expects each of the three
  // stops to log once.
  source.stopStream(b);
  source.stopStream(a);
  source.stopStream(a);
  EXPECT_EQ(rig.countLog("Sink stream started; consuming frames from container app"), 3u);
  EXPECT_EQ(rig.countLog("Sink stream stopped"), 3u);
}

TEST(CameraExtensionDevices, ReportRunningSomewhereWhileAClientReads) {
  CameraExtensionRig rig;
  auto watcher = rig.connect();
  auto observer = rig.connect();
  auto running = [&] {
    MediaIOPropertyValue v;
    EXPECT_EQ(observer.system->getProperty(observer.camera, MediaIOProperty::deviceIsRunningSomewhere, v), kMediaIONoError);
    return std::get<bool>(v);
  };
  EXPECT_FALSE(running());
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  EXPECT_TRUE(running());
  // The main program feeding the sink does not make the camera run.
  auto feeding = rig.connect();
  // The watcher stops first, so that only the sink is active when running is checked next.
  ASSERT_EQ(watcher.stopWatching(), kMediaIONoError);
  ASSERT_EQ(feeding.startSink(), kMediaIONoError);
  EXPECT_FALSE(running());
  ASSERT_EQ(watcher.watch(), kMediaIONoError);
  EXPECT_TRUE(running());
  // A reader that goes away stops running it.
  watcher.system->disconnectAll();
  EXPECT_FALSE(running());
}

}  // namespace
}  // namespace orvella
