// The video self-test on the virtual clock: against a camera named like the virtual camera, the
// log lines of both phases and the movie; without one, or without frames; and its schedule.
#include "app/video/VideoSelfTest.h"

#include <array>
#include <cstring>
#include <regex>

#include "app/video/CameraManagerTestFixture.h"

namespace orvella {
namespace {

// ffprobe's codec and packet count of a movie's video stream.
std::string probe(const std::filesystem::path& movie) {
  // stderr is merged into the pipe, so a probing error becomes the returned text instead of an
  // empty string.
  const std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                              "stream=codec_name,nb_read_packets -of csv=p=0 '" + movie.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class VideoSelfTestTest : public CameraManagerTest {
 protected:
  // A simulated camera carrying the virtual camera's name and uid at 320x180. frameRate controls
  // how often it delivers frames.
  std::shared_ptr<SimulatedCamera> plugVirtualCamera(double frameRate) {
    SimulatedCamera::Config c;
    c.uniqueID = "OrvellaCameraDevice_UID";
    c.name = "Orvella Camera";
    c.sizes = {{320, 180}};
    c.frameRate = frameRate;
    return cameras->plug(c);
  }
  std::vector<std::string> selfTestLines() { return logWith("videotest"); }
};

TEST_F(VideoSelfTestTest, MeasuresThePictureThenRecordsAMovieFromTheVirtualCamera) {
  plugWebcam("Desk Cam", 0x14100000);
  // At 10 fps, the 4 s of measuring see about 40 frames.
  auto camera = plugVirtualCamera(10);
  auto test = VideoSelfTest::create(capture, dir / "videotest.mov");
  test->run();
  EXPECT_EQ(selfTestLines(), std::vector<std::string>{"videotest: capturing from Orvella Camera uid=OrvellaCameraDevice_UID"});
  // The result line appears only when the clock reaches exactly 4 s.
  loop.advanceSeconds(3.99);
  EXPECT_EQ(selfTestLines().size(), 1u);
  loop.advanceSeconds(0.01);
  auto lines = selfTestLines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m,
                               std::regex(R"(videotest RESULT: frames=(\d+) meanLuma=([\d.]+) min=([\d.]+) max=([\d.]+) )"
                                          R"(\(placeholder ≈ constant dark; live scene varies and is brighter\))")))
      << lines[1];
  EXPECT_NEAR(std::stoi(m[1]), 40, 1);
  EXPECT_GT(std::stod(m[2]), 60) << "a lit scene, not the dark placeholder";
  EXPECT_LT(std::stod(m[3]), std::stod(m[4])) << "the scene varies";

  // At 5 s the movie phase logs the device's formats and its one connection.
  loop.advanceSeconds(1.0);
  lines = selfTestLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "videotest MOVIE: device formats=[\"'vide'/'420v' 320x180, { 10 fps }\"] "
                      "active='vide'/'420v' 320x180, { 10 fps }");
  EXPECT_EQ(lines[3], "videotest MOVIE: connection enabled=true active=true ports=[\"vide/875704438\"]");
  loop.advanceSeconds(3.0);
  // Recording stops at 8 s, but its completion arrives later, hence the bounded wait.
  ASSERT_TRUE(loop.advanceUntil([&] { return selfTestLines().size() == 5; }, rt::seconds(0.5)));
  const std::string completion = selfTestLines()[4];
  ASSERT_TRUE(std::regex_match(completion, m,
                               std::regex(R"(videotest MOVIE: duration=(\d+\.\d\d)s size=(\d+) bytes error=none )"
                                          R"(\(0s/near-empty = strict timing path rejects our frames, as QuickTime/Zoom do\))")))
      << completion;
  EXPECT_NEAR(std::stod(m[1]), 3.0, 0.15);
  // The logged size equals the file's size on disk.
  EXPECT_EQ(std::stoull(m[2]), std::filesystem::file_size(dir / "videotest.mov"));
  const std::string probed = probe(dir / "videotest.mov");
  ASSERT_EQ(probed.rfind("h264,", 0), 0u) << probed;
  EXPECT_NEAR(std::stoi(probed.substr(5)), 29, 1) << "a frame every 0.1 s from 5.1 s to 8 s";
  // The movie session is still open at this point, because it is only stopped at 10 s.
  EXPECT_EQ(camera->openStreamCount(), 1) << "the movie session runs until 10 s";
  loop.advanceSeconds(2.0);
  EXPECT_EQ(camera->openStreamCount(), 0);
  EXPECT_EQ(selfTestLines().size(), 5u);
}

TEST_F(VideoSelfTestTest, StoppedWhileRecordingTheMovieIsCompleteAndNothingMoreHappens) {
  plugWebcam("Desk Cam", 0x14100000);
  auto camera = plugVirtualCamera(10);
  auto test = VideoSelfTest::create(capture, dir / "videotest.mov");
  test->run();
  // At 6.5 s the recording that started at 5 s has run about 1.5 s, which the expected duration of
  // 1.4 ± 0.15 reflects.
  loop.advanceSeconds(6.5);  // a second and a half into the recording
  ASSERT_EQ(camera->openStreamCount(), 1);
  test->stop();
  EXPECT_EQ(camera->openStreamCount(), 0) << "the movie session stopped";
  ASSERT_TRUE(loop.advanceUntil([&] { return selfTestLines().size() == 5; }, rt::seconds(0.5)));
  std::smatch m;
  const std::string completion = selfTestLines()[4];
  ASSERT_TRUE(std::regex_search(completion, m, std::regex(R"(duration=(\d+\.\d\d)s size=(\d+) bytes error=none)")))
      << completion;
  EXPECT_NEAR(std::stod(m[1]), 1.4, 0.15);
  const std::string probed = probe(dir / "videotest.mov");
  EXPECT_EQ(probed.rfind("h264,", 0), 0u) << "a playable movie: " << probed;
  // The stop of the recording scheduled for 8 s and the session stop at 10 s both see stopped_ and
  // do nothing.
  loop.advanceSeconds(10);
  EXPECT_EQ(selfTestLines().size(), 5u) << "the scheduled stop and session end do nothing";
  EXPECT_EQ(camera->openStreamCount(), 0);
}

TEST_F(VideoSelfTestTest, StoppedWhileMeasuringNeitherReportsNorRecords) {
  plugWebcam("Desk Cam", 0x14100000);
  auto camera = plugVirtualCamera(10);
  auto test = VideoSelfTest::create(capture, dir / "videotest.mov");
  test->run();
  // At 2 s the measuring session is running and no result has been logged yet.
  loop.advanceSeconds(2);
  ASSERT_EQ(camera->openStreamCount(), 1);
  test->stop();
  EXPECT_EQ(camera->openStreamCount(), 0);
  loop.advanceSeconds(12);
  EXPECT_EQ(selfTestLines().size(), 1u) << "only the capturing line";
  // The movie phase never ran, so no file was created.
  EXPECT_FALSE(std::filesystem::exists(dir / "videotest.mov"));
}

// A BGRA frame, white except at the points the measuring reads (every 16th pixel of the middle
// row): the first half of them in `colour` (B, G, R), the rest black. Its mean tells whether the
// right row, stride, channel order and number of points were used.
PixelBufferRef sampledFrame(int width, int height, std::array<std::uint8_t, 3> colour) {
  auto frame = PixelBuffer::create(PixelFormat::bgra32, width, height);
  for (int y = 0; y < height; ++y) {
    std::memset(frame->baseAddress(0) + static_cast<std::size_t>(y) * frame->bytesPerRow(0), 255, 4 * width);
  }
  // One point per 16 pixels, rounded up: (width + 15) / 16.
  const int points = (width + 15) / 16;
  std::uint8_t* row = frame->baseAddress(0) + static_cast<std::size_t>(height / 2) * frame->bytesPerRow(0);
  for (int k = 0; k < points; ++k) {
    // Only the three colour bytes are set, and alpha stays 255. Points with k < points / 2 take
    // the colour and the rest are black.
    for (int c = 0; c < 3; ++c) row[4 * 16 * k + c] = k < points / 2 ? colour[static_cast<std::size_t>(c)] : 0;
  }
  return frame;
}

TEST_F(VideoSelfTestTest, EachFrameIsMeasuredOnEverySixteenthPixelOfItsMiddleRow) {
  // At 0.05 fps the camera delivers nothing during the measuring, so only the frames fed directly
  // are counted.
  plugVirtualCamera(0.05);  // found, but sends nothing within the 4 s
  auto test = VideoSelfTest::create(capture, dir / "videotest.mov");
  test->run();
  // 1920 wide: 120 points, 60 of them red (luma 76.245) -> 38.1225. 1280 wide: 80 points, 40 of
  // them green (luma 149.685) -> 74.8425. A sample without a picture is not counted.
  test->captureOutput({sampledFrame(1920, 1080, {0, 0, 255}), MediaTime::fromSeconds(0), {}, {}});
  // The two means average (38.1225 + 74.8425) / 2 = 56.4825, logged as 56.5, with min 38.1 and max
  // 74.8.
  test->captureOutput({sampledFrame(1280, 720, {0, 255, 0}), MediaTime::fromSeconds(0.1), {}, {}});
  // A sample without an image returns before the lock, so frames stays 2.
  test->captureOutput({nullptr, MediaTime::fromSeconds(0.2), {}, {}});
  loop.advanceSeconds(4.0);
  const auto lines = selfTestLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "videotest RESULT: frames=2 meanLuma=56.5 min=38.1 max=74.8 (placeholder ≈ constant dark; "
                      "live scene varies and is brighter)");
}

TEST_F(VideoSelfTestTest, WithoutTheVirtualCameraItSaysSoOnce) {
  plugWebcam("Desk Cam", 0x14100000);
  auto test = VideoSelfTest::create(capture, dir / "videotest.mov");
  test->run();
  loop.advanceSeconds(12);
  // Only the not-visible line appears, and no later phase is scheduled.
  EXPECT_EQ(selfTestLines(), std::vector<std::string>{"videotest: Orvella Camera not visible to AVFoundation"});
}

TEST_F(VideoSelfTestTest, WithoutFramesTheResultIsEmptyAndTheMoviePhaseStillRuns) {
  plugVirtualCamera(0.05);  // a first frame only after 20 s
  std::filesystem::path movie = dir / "videotest.mov";
  // A stale movie file checks that the movie phase deletes the previous file before recording.
  std::ofstream(movie) << "an earlier run";
  auto test = VideoSelfTest::create(capture, movie);
  test->run();
  loop.advanceSeconds(8.0);
  ASSERT_TRUE(loop.advanceUntil([&] { return selfTestLines().size() == 5; }, rt::seconds(0.5)));
  const auto lines = selfTestLines();
  EXPECT_EQ(lines[1], "videotest RESULT: frames=0 meanLuma=-1.0 min=255.0 max=0.0 (placeholder ≈ constant dark; "
                      "live scene varies and is brighter)");
  // With no frames recorded, the completion reports a duration of 0.00, a size of 0 and the
  // recorder's error text.
  EXPECT_EQ(lines[4], "videotest MOVIE: duration=0.00s size=0 bytes error=no frames were recorded (0s/near-empty = "
                      "strict timing path rejects our frames, as QuickTime/Zoom do)");
  EXPECT_FALSE(std::filesystem::exists(movie)) << "the earlier movie was deleted first";
}

// Through CameraManager with the self-test enabled: at 2 s sending is turned on and saved, and the
// status line is logged. At 5 s the sink line and the self-test's own first line follow.
TEST_F(CameraManagerTest, TheSelfTestTurnsSendingOnAfterTwoSecondsAndStartsThreeSecondsLater) {
  plugWebcam("Desk Cam", 0x14100000);
  publishExtension();
  auto e = environment();
  e.videoSelfTest = true;
  start(e);
  // Just before 2 s, nothing has been logged and nothing is running.
  loop.advanceSeconds(1.99);
  EXPECT_TRUE(logWith("videotest").empty());
  EXPECT_FALSE(running());
  loop.advanceSeconds(0.01);
  EXPECT_EQ(logWith("videotest"), std::vector<std::string>{"videotest: vcam status=installed sendEnabled=false"});
  EXPECT_TRUE(manager->virtualCameraSendEnabled());
  EXPECT_TRUE(defaults.boolForKey(CameraManager::kVirtualCameraSendEnabledKey));
  EXPECT_TRUE(manager->panelVisible());
  EXPECT_TRUE(running());
  loop.advanceSeconds(2.99);
  EXPECT_EQ(logWith("videotest").size(), 1u);
  loop.advanceSeconds(0.01);
  const auto lines = logWith("videotest");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("videotest: sinkConnected=", 0), 0u);
  // This capture system has no camera named Orvella: the test itself ends at once.
  EXPECT_EQ(lines[2], "videotest: Orvella Camera not visible to AVFoundation");
  EXPECT_TRUE(manager->panelVisible()) << "until the panel next sets it";
}

}  // namespace
}  // namespace orvella
