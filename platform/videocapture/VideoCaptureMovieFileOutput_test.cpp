/*
 * Tests the movie file output end to end. A simulated 320x180 webcam at 30 fps feeds a real
 * session driven by a deterministic loop, and Finished stores what the delegate receives. Each
 * movie is checked by running ffprobe through popen, whose key=value lines become a map. Every
 * test works in a per-process temporary folder that the fixture clears before and after the test.
 */
#include "platform/videocapture/VideoCaptureMovieFileOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "platform/runtime/DeterministicLoop.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureSession.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Keeps only the last delegate call. duration is read from the output inside that call, so it
// shows what recordedDuration() reports once the recording has ended.
class Finished final : public MovieFileRecordingDelegate {
 public:
  void fileOutputDidFinishRecording(VideoCaptureMovieFileOutput& output, const fs::path& file,
                                    const std::vector<VideoCaptureConnection>& connections,
                                    const std::optional<std::string>& error) override {
    ++calls;
    this->file = file;
    this->error = error;
    duration = output.recordedDuration();
    connectionCount = connections.size();
  }
  int calls = 0;
  fs::path file;
  std::optional<std::string> error;
  double duration = -1;
  std::size_t connectionCount = 0;
};

// ffprobe's view of a movie: key=value pairs of its first video stream and its container.
std::map<std::string, std::string> probe(const fs::path& file) {
  const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=codec_name,width,height,nb_read_frames -show_entries format=format_name,duration "
                              "-of default=noprint_wrappers=1 '" + file.string() + "' 2>&1";
  std::map<std::string, std::string> values;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return values;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto eq = text.find('=');
    // A line without '=' is stored under "error", with the last such line winning, so a failing
    // assertion can print what came back through the 2>&1 redirect.
    values[eq == std::string::npos ? "error" : text.substr(0, eq)] = eq == std::string::npos ? text : text.substr(eq + 1);
  }
  ::pclose(pipe);
  return values;
}

struct MovieFileOutputTest : ::testing::Test {
  rt::DeterministicLoop loop;
  std::shared_ptr<SimulatedCameras> cameras = std::make_shared<SimulatedCameras>();
  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path folder = fs::temp_directory_path() / ("orvella-movie-test-" + std::to_string(::getpid()));
  VideoCaptureSession session;
  std::shared_ptr<VideoCaptureMovieFileOutput> output = VideoCaptureMovieFileOutput::create();
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();

  MovieFileOutputTest() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    SimulatedCamera::Config c;
    c.sizes = {{320, 180}};
    c.frameRate = 30;
    usb::SimulatedUvcCamera::Config uvc;
    auto camera = cameras->plugWebcam(uvc, c);
    session.addInput(VideoCaptureDeviceInput::make(VideoCaptureDevice(camera)));
    session.addOutput(output);
  }
  ~MovieFileOutputTest() override { fs::remove_all(folder); }

  bool waitForFinish() {
    // Runs the loop until the delegate has been called. It returns false if that has not happened
    // within rt::seconds(2).
    return loop.advanceUntil([&] { return finished->calls > 0; }, rt::seconds(2));
  }
};

TEST_F(MovieFileOutputTest, RecordsAPlayableQuickTimeMovieOfTheSessionsFrames) {
  const fs::path movie = folder / "take.mov";
  session.startRunning();
  output->startRecording(movie, finished);
  EXPECT_TRUE(output->isRecording());
  loop.advanceSeconds(1.0);
  // At 30 fps, one second of loop time should give about 30 frames, and a duration within 0.05 s
  // of 1.0.
  EXPECT_NEAR(output->recordedDuration(), 1.0, 0.05) << "grows while recording";
  output->stopRecording();
  EXPECT_FALSE(output->isRecording());
  ASSERT_TRUE(waitForFinish());
  EXPECT_EQ(finished->calls, 1);
  EXPECT_EQ(finished->file, movie);
  EXPECT_EQ(finished->error, std::nullopt);
  EXPECT_EQ(finished->connectionCount, 1u);
  EXPECT_NEAR(finished->duration, 1.0, 0.05);

  auto info = probe(movie);
  EXPECT_EQ(info["codec_name"], "h264") << info["error"];
  EXPECT_EQ(info["width"], "320");
  EXPECT_EQ(info["height"], "180");
  // nb_read_frames is filled because of -count_frames. A missing value becomes "0", so stoi does
  // not throw and the comparison fails instead.
  EXPECT_NEAR(std::stoi(info["nb_read_frames"].empty() ? "0" : info["nb_read_frames"]), 30, 1);
  EXPECT_NE(info["format_name"].find("mov"), std::string::npos);
  EXPECT_NEAR(std::stod(info["duration"].empty() ? "0" : info["duration"]), 1.0, 0.05);
  // The finished movie must carry exactly the owner read and write permission bits.
  EXPECT_EQ(fs::status(movie).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MovieFileOutputTest, StoppingTheSessionCompletesTheMovie) {
  const fs::path movie = folder / "cut.mov";
  session.startRunning();
  output->startRecording(movie, finished);
  loop.advanceSeconds(0.5);
  // Stopping the session calls the output's sessionStopped(), which ends the recording the same
  // way stopRecording() does.
  session.stopRunning();
  EXPECT_FALSE(output->isRecording());
  ASSERT_TRUE(waitForFinish());
  EXPECT_EQ(finished->error, std::nullopt);
  EXPECT_EQ(probe(movie)["width"], "320");
}

TEST_F(MovieFileOutputTest, FailedRecordingsReportTheirErrorAndLeaveOtherFilesAlone) {
  // A file that exists is never replaced, and a link is never followed.
  const fs::path existing = folder / "existing.mov";
  std::ofstream(existing) << "keep";
  const fs::path target = folder / "target";
  const fs::path link = folder / "link.mov";
  fs::create_symlink(target, link);
  session.startRunning();
  for (const auto& path : {existing, link}) {
    *finished = Finished();
    // finished is reset before each path so that waitForFinish() waits for this path's call and
    // not the previous one.
    output->startRecording(path, finished);
    ASSERT_TRUE(waitForFinish()) << path;
    ASSERT_TRUE(finished->error) << path;
    EXPECT_NE(finished->error->find("File exists"), std::string::npos) << *finished->error;
    EXPECT_FALSE(output->isRecording());
  }
  std::stringstream kept;
  kept << std::ifstream(existing).rdbuf();
  EXPECT_EQ(kept.str(), "keep");
  // The symlink's target must not have been created through the link.
  EXPECT_FALSE(fs::exists(target));

  // No frame before the stop: an error and no file.
  session.stopRunning();
  *finished = Finished();
  const fs::path empty = folder / "empty.mov";
  output->startRecording(empty, finished);
  // The session is stopped, so no frame reaches the output. Running the loop lets the writer open
  // before the stop.
  loop.runUntilIdle();
  output->stopRecording();
  ASSERT_TRUE(waitForFinish());
  // A recording with zero frames is expected to report this error and a duration of 0, and
  // finish() removes its file.
  EXPECT_EQ(finished->error, "no frames were recorded");
  EXPECT_EQ(finished->duration, 0);
  EXPECT_FALSE(fs::exists(empty));
}

}  // namespace
}  // namespace orvella
