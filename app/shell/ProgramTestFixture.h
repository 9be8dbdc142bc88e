#pragma once
// The program itself in a test, as a user starts it: a run of the built program (ORVELLA_PROGRAM)
// with a home, settings, data and runtime folders of the test's own, no desktop, and no PipeWire
// session unless the test joins the one it runs in. Tests only.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
#include "app/video/VideoAdjustments.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/json/Json.h"

extern char** environ;

namespace orvella::testing {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // as waitpid() gives it; -1 when it had to be killed
  std::string output;
  bool signalled = false;  // the signal asked for was sent while it ran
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

  // The environment of a user of its own: no desktop, its own folders, and no PipeWire session
  // unless `inPipeWireSession_` (then the session this test runs in: its runtime folder, session
  // bus and PulseAudio server).
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool session = name == "XDG_RUNTIME_DIR" || name.rfind("PIPEWIRE_", 0) == 0 || name == "PULSE_SERVER" ||
                           name == "DBUS_SESSION_BUS_ADDRESS";
      if (session && inPipeWireSession_) {
        env.push_back(entry);
        continue;
      }
      if (session || name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" || name.rfind("XDG_", 0) == 0 ||
          name.rfind("ORVELLA_", 0) == 0 || name == "QT_QPA_PLATFORM") {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_STATE_HOME=" + (root_ / "state").string());
    if (!inPipeWireSession_) env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("ORVELLA_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("ORVELLA_SYSEXT_DIR=" + (root_ / "extensions").string());
    env.push_back("ORVELLA_SIMULATED_CAMERA=1");
    return env;
  }

  // Runs the program until it ends by itself (or, with `signal`, until it ends after being sent
  // that signal once it says it runs, or once its output holds `signalOnce`); a program still
  // running after `deadline` (a hang) is killed.
  ProgramRun run(const std::vector<std::string>& arguments, std::chrono::seconds deadline, int signal = 0,
                 const std::string& signalOnce = "Orvella running") {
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
        if (sofar.str().find(signalOnce) != std::string::npos) signalled = ::kill(pid, signal) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.signalled = signalled;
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

  // The program's first line on the terminal.
  static std::string firstLine(const ProgramRun& run) { return run.output.substr(0, run.output.find('\n')); }

  const fs::path root_ = fs::temp_directory_path() / ("orvella-program-test-" + std::to_string(::getpid()));
  bool inPipeWireSession_ = false;
};

}  // namespace orvella::testing
