// The program itself, as a user starts and quits it: headless on the simulated camera, with the
// background blurred behind a look, so that frames are being rendered when it quits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/video/CameraManager.h"
#include "app/video/LookPreset.h"
#include "app/video/VideoAdjustments.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/json/Json.h"

extern char** environ;

namespace orvella {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // as waitpid() gives it; -1 when it had to be killed
  std::string output;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    for (const char* dir : {"home", "config", "data", "runtime", "extensions"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The user's stored settings, as the program reads them at start.
  void storeSettings(const VideoAdjustments& adjustments) {
    FileDefaults defaults(root_ / "config" / "orvella" / "defaults.json");
    const auto text = json::encodeValue(adjustments);
    ASSERT_TRUE(text);
    defaults.setData(CameraManager::kVideoAdjustmentsKey, Bytes(text->begin(), text->end()));
    defaults.setBool(CameraManager::kVirtualCameraSendEnabledKey, true);
  }

  // The environment of a user of its own: no desktop, no PipeWire session, its own folders.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" || name.rfind("XDG_", 0) == 0 ||
          name.rfind("ORVELLA_", 0) == 0 || name.rfind("PIPEWIRE_", 0) == 0 || name == "PULSE_SERVER" ||
          name == "DBUS_SESSION_BUS_ADDRESS" || name == "QT_QPA_PLATFORM") {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("ORVELLA_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("ORVELLA_SYSEXT_DIR=" + (root_ / "extensions").string());
    env.push_back("ORVELLA_SIMULATED_CAMERA=1");
    return env;
  }

  // Runs the program until it ends by itself (or, with `signal`, until it ends after being sent
  // that signal once it says it runs); a program still running after `deadline` (a hang) is killed.
  ProgramRun run(const std::vector<std::string>& arguments, std::chrono::seconds deadline, int signal = 0) {
    std::vector<std::string> argv{ORVELLA_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> env = environment();
    std::vector<char*> argp, envp;
    for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    const fs::path output = root_ / "output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun result;
    if (spawned != 0) {
      result.output = std::string("cannot start the program: ") + std::strerror(spawned);
      return result;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    pid_t waited = 0;
    bool signalled = false;
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
      if (signal != 0 && !signalled) {
        std::stringstream sofar;
        sofar << std::ifstream(output).rdbuf();
        if (sofar.str().find("Orvella running") != std::string::npos) signalled = ::kill(pid, signal) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waited == pid) {
      result.status = status;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    result.output = text.str();
    return result;
  }

  static std::string describe(int status) {
    if (status == -1) return "still running at the deadline";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }

  const fs::path root_ = fs::temp_directory_path() / ("orvella-program-test-" + std::to_string(::getpid()));
};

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
  }
  EXPECT_GT(runsWithFrames, 0) << "frames were being rendered when the program quit";
}

TEST_F(ProgramTest, SigtermAndSigintEndTheProgramInOrder) {
  for (int signal : {SIGTERM, SIGINT}) {
    // Without the signal it would run for a minute.
    const ProgramRun r = run({"--headless", "--run-seconds", "60"}, std::chrono::seconds(30), signal);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << "signal " << signal << ": " << describe(r.status) << "\n" << r.output;
  }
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
