// The program itself, as a user starts and quits it: headless on the simulated camera, with the
// background blurred behind a look, so that frames are being rendered when it quits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/LaunchLine.h"
#include "app/shell/ProgramTestFixture.h"
#include "app/video/LookPreset.h"

namespace orvella {
namespace {

using testing::ProgramRun;
using testing::ProgramTest;

// Quitting while the capture queue renders a frame used to end in SIGSEGV or SIGABRT in about
// every third run: the process exited under a frame still in flight.
TEST_F(ProgramTest, StartsAndQuitsTwentyTimesInARowWithBlurAndALookWithoutACrash) {
  VideoAdjustments adjustments;
  LookPreset::builtIn()[1].applyTo(adjustments);
  adjustments.backgroundStyle = BackgroundStyle::blur;
  adjustments.backgroundAmount = 0.6;
  storeSettings(adjustments);

  int runsWithFrames = 0;
  for (int i = 1; i <= 20; ++i) {
    const ProgramRun r = run({"--headless", "--run-seconds", "1.2"}, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << "run " << i << ": " << describe(r.status) << "\n" << r.output;
    // The state line a second after the start: the camera's previews (every second frame).
    const auto line = r.output.find("camera: USB 2.0 Camera  preview 960x540  ");
    if (line != std::string::npos && std::atoi(r.output.c_str() + line + 41) > 0) ++runsWithFrames;
    // A state line a second, each side: one in 1.2 s (two where the quit came late).
    std::size_t lines = 0;
    for (auto at = r.output.find("\ncamera: "); at != std::string::npos; at = r.output.find("\ncamera: ", at + 1)) ++lines;
    EXPECT_LE(lines, 2u) << "run " << i << ":\n" << r.output;
  }
  EXPECT_GT(runsWithFrames, 0) << "frames were being rendered when the program quit";
}

TEST_F(ProgramTest, SigtermAndSigintEndTheProgramInOrder) {
  for (int signal : {SIGTERM, SIGINT}) {
    // Without the signal it would run for a minute; without --run-seconds it runs until it is quit,
    // so it is still there to be signalled after its first state line, a second after the start.
    struct Run {
      std::vector<std::string> arguments;
      std::string signalOnce;
    };
    for (const Run& how : {Run{{"--headless", "--run-seconds", "60"}, "Orvella running"}, Run{{"--headless"}, "\naudio: "}}) {
      const ProgramRun r = run(how.arguments, std::chrono::seconds(30), signal, how.signalOnce);
      EXPECT_TRUE(r.signalled) << "signal " << signal << ", " << how.arguments.size()
                               << " arguments: it ended before it was sent\n" << r.output;
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
          << "signal " << signal << ": " << describe(r.status) << "\n" << r.output;
    }
  }
}

TEST(LaunchLine, NamesTheDevicesEachSideRunsOn) {
  struct Case {
    const char* name;
    bool headless;
    std::string cameras, audio, line;
  };
  const Case cases[] = {
      {"headless without a PipeWire session", true, "simulated (no V4L2 camera)", "simulated (no PipeWire session)",
       "Orvella running headless; cameras: simulated (no V4L2 camera); audio devices: simulated (no PipeWire session)"},
      {"headless on PipeWire", true, "simulated (no V4L2 camera)", "PipeWire",
       "Orvella running headless; cameras: simulated (no V4L2 camera); audio devices: PipeWire"},
      {"on a desktop with a webcam", false, "V4L2 (1)", "PipeWire",
       "Orvella running; cameras: V4L2 (1); audio devices: PipeWire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchLine(c.headless, c.cameras, c.audio), c.line);
  }
}

// The PipeWire session's counterpart is in mainPipeWire_test.cpp.
TEST_F(ProgramTest, ItsFirstLineSaysItRunsOnTheSimulatedCameraAndAudioDevices) {
  const ProgramRun r = run({"--headless", "--run-seconds", "0.5"}, std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describe(r.status) << "\n" << r.output;
  EXPECT_EQ(firstLine(r).rfind("Orvella running headless; cameras: simulated (ORVELLA_SIMULATED_CAMERA=1); "
                               "audio devices: simulated (no PipeWire session",
                               0),
            0u)
      << r.output;
}

// FFmpeg's libraries and the hundred and thirty they bring along are loaded when the video side
// first needs them, not with the program: with them, loading the program took about twice as long
// before main() ran, and the tray icon waited for it.
TEST_F(ProgramTest, LoadsWithoutFFmpegsLibraries) {
  const std::string command = std::string("ldd '") + ORVELLA_PROGRAM + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string libraries;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) libraries += line;
  ASSERT_EQ(::pclose(pipe), 0) << libraries;
  ASSERT_NE(libraries.find("libQt6Core"), std::string::npos) << "the list names the program's libraries: " << libraries;
  for (const char* ffmpeg : {"libavformat", "libavcodec", "libavutil", "libswscale"}) {
    EXPECT_EQ(libraries.find(ffmpeg), std::string::npos) << ffmpeg << " is loaded with the program";
  }
}

}  // namespace
}  // namespace orvella
