// The program itself, as a user starts and quits it: headless on the simulated camera, with the
// background blurred behind a look, so that frames are being rendered when it quits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/LaunchLine.h"
#include "app/shell/MenuBarOnboarding.h"
#include "app/shell/ProgramTestFixture.h"
#include "app/video/LookPreset.h"
#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

using testing::ProgramRun;
using testing::ProgramTest;
namespace fs = std::filesystem;

// Whether a state line of the output counts previews: frames are being rendered.
bool rendersFrames(const std::string& output) {
  static const std::string kStateLine = "camera: USB 2.0 Camera  preview 960x540  ";
  for (auto at = output.find(kStateLine); at != std::string::npos; at = output.find(kStateLine, at + 1)) {
    if (std::atoi(output.c_str() + at + kStateLine.size()) > 0) return true;
  }
  return false;
}

// Quitting while the capture queue renders a frame used to end in SIGSEGV or SIGABRT in about
// every third run: the process exited under a frame still in flight. Each run quits as soon as its
// state line counts previews, however long a busy machine takes to get there.
TEST_F(ProgramTest, StartsAndQuitsTwentyTimesInARowWithBlurAndALookWithoutACrash) {
  VideoAdjustments adjustments;
  LookPreset::builtIn()[1].applyTo(adjustments);
  adjustments.backgroundStyle = BackgroundStyle::blur;
  adjustments.backgroundAmount = 0.6;
  storeSettings(adjustments);

  for (int i = 1; i <= 20; ++i) {
    const ProgramRun r = run({"--headless", "--run-seconds", "120"}, std::chrono::seconds(90), SIGTERM, rendersFrames);
    ASSERT_TRUE(rendersFrames(r.output)) << "run " << i << " rendered no frame:\n" << r.output;
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << "run " << i << ": " << describe(r.status) << "\n" << r.output;
  }
  // A state line a second: a 1.2 s run prints one (two where the quit came late; the line's timer,
  // due first, fires first however late both come).
  const ProgramRun timed = run({"--headless", "--run-seconds", "1.2"}, std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(timed.status) && WEXITSTATUS(timed.status) == 0) << describe(timed.status) << "\n" << timed.output;
  std::size_t lines = 0;
  for (auto at = timed.output.find("\ncamera: "); at != std::string::npos; at = timed.output.find("\ncamera: ", at + 1)) ++lines;
  EXPECT_GE(lines, 1u) << timed.output;
  EXPECT_LE(lines, 2u) << timed.output;
}

// Headless, the terminal carries the program's own report and nothing of Qt's (a shell without a
// login session has no runtime folder, and the offscreen platform stacks no windows), and the
// first-launch bubble, which nobody would see, waits for the first start on a desktop.
TEST_F(ProgramTest, AHeadlessRunPrintsOnlyItsReportAndLeavesTheFirstLaunchBubbleForTheDesktop) {
  environmentChanges_["XDG_RUNTIME_DIR"] = std::nullopt;  // a shell without a login session
  // Two state lines: the launch, and the onboarding it would start, are well past.
  const auto twoStateLines = [](const std::string& output) {
    const auto first = output.find("\ncamera: ");
    return first != std::string::npos && output.find("\ncamera: ", first + 1) != std::string::npos;
  };
  const ProgramRun r = run({"--headless", "--run-seconds", "120"}, std::chrono::seconds(90), SIGTERM, twoStateLines);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describe(r.status) << "\n" << r.output;
  ASSERT_TRUE(twoStateLines(r.output)) << r.output;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const bool ours = line.rfind("Orvella running headless; ", 0) == 0 || line.rfind("audio: ", 0) == 0 ||
                      line.rfind("camera: ", 0) == 0;
    EXPECT_TRUE(ours) << "not the program's report: " << line;
  }
  FileDefaults settings(root_ / "config" / "orvella" / "defaults.json");
  EXPECT_FALSE(settings.contains(MenuBarOnboarding::kShownKey));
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
      const auto holdsIt = [&](const std::string& output) { return output.find(how.signalOnce) != std::string::npos; };
      const ProgramRun r = run(how.arguments, std::chrono::seconds(30), signal, holdsIt);
      EXPECT_TRUE(r.signalled) << "signal " << signal << ", " << how.arguments.size()
                               << " arguments: it ended before it was sent\n" << r.output;
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
          << "signal " << signal << ": " << describe(r.status) << "\n" << r.output;
    }
  }
}

// The runtime folder as users may have it, with the program started twice as a user would:
// whatever the folder's name, the first start runs and the second opens its panel; a folder that
// cannot hold Orvella is named with what is wrong with it, and no start says Orvella is running.
TEST_F(ProgramTest, StartedTwiceInAnyRuntimeFolderTheSecondStartOpensThePanelOrTheFolderIsNamed) {
  const auto folder = [&](const std::string& name) {
    const fs::path path = root_ / name;
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path.string();
  };
  const std::string longName = (root_ / "").string();
  const std::string runtime102 = longName + std::string(102 - longName.size(), 'r');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string refusal;  // empty: it runs
    fs::path untouched;   // a folder where nothing may be put
    bool onlyAsRoot = false;
  };
  const Case cases[] = {
      {"ORVELLA_RUNTIME_DIR not UTF-8",
       [&] { environmentChanges_["ORVELLA_RUNTIME_DIR"] = folder("run\xe9"); }, ""},
      {"XDG_RUNTIME_DIR not UTF-8",
       [&] {
         environmentChanges_["ORVELLA_RUNTIME_DIR"] = std::nullopt;
         environmentChanges_["XDG_RUNTIME_DIR"] = folder("xdg\xff");
       },
       ""},
      {"ORVELLA_RUNTIME_DIR of 102 bytes",
       [&] { environmentChanges_["ORVELLA_RUNTIME_DIR"] = folder(runtime102.substr(root_.native().size() + 1)); }, ""},
      {"a folder at the instance socket's path",
       [&] { fs::create_directories(root_ / "runtime" / "orvella-instance" / "inner"); }, ""},
      {"XDG_RUNTIME_DIR a file",
       [&] {
         std::ofstream(root_ / "xdg-file") << "";
         environmentChanges_["ORVELLA_RUNTIME_DIR"] = std::nullopt;
         environmentChanges_["XDG_RUNTIME_DIR"] = (root_ / "xdg-file").string();
       },
       "Orvella cannot start: its runtime folder " + (root_ / "xdg-file").string() + " is not a folder.\n"},
      // The session's runtime folder is the user's own and private, or not used at all.
      {"XDG_RUNTIME_DIR another user's folder open to everyone",
       [&] {
         folder("xdg-another");
         fs::permissions(root_ / "xdg-another", fs::perms::all, fs::perm_options::replace);
         ASSERT_EQ(::chown((root_ / "xdg-another").c_str(), 54321, 54321), 0);
         environmentChanges_["ORVELLA_RUNTIME_DIR"] = std::nullopt;
         environmentChanges_["XDG_RUNTIME_DIR"] = (root_ / "xdg-another").string();
       },
       "Orvella cannot start: its runtime folder " + (root_ / "xdg-another").string() + " belongs to another user.\n",
       root_ / "xdg-another", true},
      {"XDG_RUNTIME_DIR open to everyone",
       [&] {
         folder("xdg-open");
         fs::permissions(root_ / "xdg-open", fs::perms::all, fs::perm_options::replace);
         environmentChanges_["ORVELLA_RUNTIME_DIR"] = std::nullopt;
         environmentChanges_["XDG_RUNTIME_DIR"] = (root_ / "xdg-open").string();
       },
       "Orvella cannot start: its runtime folder " + (root_ / "xdg-open").string() + " is not private (mode 0777, not 0700).\n",
       root_ / "xdg-open"},
      {"ORVELLA_RUNTIME_DIR a file",
       [&] {
         std::ofstream(root_ / "file\xe9") << "";
         environmentChanges_["ORVELLA_RUNTIME_DIR"] = (root_ / "file\xe9").string();
       },
       "Orvella cannot start: its runtime folder " + (root_ / "file").string() + "\\xe9 is not a folder.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onlyAsRoot && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root makes a folder of another user's\n", c.name);
      continue;
    }
    TearDown();
    SetUp();
    environmentChanges_ = {{"TMPDIR", (root_ / "tmp").string()}};  // the folders' short names go there
    fs::create_directories(root_ / "tmp");
    c.arrange();
    if (!c.refusal.empty()) {
      for (int start = 1; start <= 2; ++start) {
        const ProgramRun r = run({"--headless", "--run-seconds", "5"}, std::chrono::seconds(60));
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << start << ": " << describe(r.status);
        EXPECT_NE(r.output.find(c.refusal), std::string::npos) << start << ": " << r.output;
        EXPECT_EQ(r.output.find("already running"), std::string::npos) << start << ": " << r.output;
      }
      if (!c.untouched.empty()) {
        EXPECT_TRUE(fs::is_empty(c.untouched)) << "Orvella put its files in " << c.untouched;
      }
      continue;
    }
    auto first = start({"--headless", "--run-seconds", "60"}, "first");
    ASSERT_TRUE(first->waitForOutput("Orvella running", std::chrono::seconds(60))) << first->output();
    const ProgramRun second = run({"--headless"}, std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << describe(second.status);
    EXPECT_NE(second.output.find("Orvella is already running; its panel opens.\n"), std::string::npos) << second.output;
    if (std::string(c.name) == "a folder at the instance socket's path") {
      // And a folder put there while it runs.
      fs::remove_all(root_ / "runtime" / "orvella-instance");
      fs::create_directory(root_ / "runtime" / "orvella-instance");
      const ProgramRun third = run({"--headless"}, std::chrono::seconds(30));
      EXPECT_NE(third.output.find("Orvella is already running; its panel opens.\n"), std::string::npos)
          << describe(third.status) << "\n" << third.output;
    }
    const ProgramRun ended = first->finish(std::chrono::seconds(30), SIGTERM);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << describe(ended.status) << "\n" << ended.output;
  }
  environmentChanges_.clear();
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
