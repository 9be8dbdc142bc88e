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
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    for (const auto& change : environmentChanges_) {
      const std::string prefix = change.first + "=";
      std::erase_if(env, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
      if (change.second) env.push_back(prefix + *change.second);
    }
    return env;
  }

  // A run of the program that goes on while the test does more: it ends by itself, or is killed
  // when the test lets go of it still running.
  class Running {
   public:
    Running(pid_t pid, fs::path output) : pid_(pid), output_(std::move(output)) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string output() const {
      std::stringstream text;
      text << std::ifstream(output_).rdbuf();
      return text.str();
    }
    // Waits until its output holds `text`; false when it ended or `deadline` passed first.
    bool waitForOutput(const std::string& text, std::chrono::seconds deadline) {
      return waitForOutput([&](const std::string& output) { return output.find(text) != std::string::npos; },
                           deadline);
    }
    // Waits until its output so far satisfies `ready`; false when it ended or `deadline` passed first.
    bool waitForOutput(const std::function<bool(const std::string&)>& ready, std::chrono::seconds deadline) {
      const auto end = std::chrono::steady_clock::now() + deadline;
      while (std::chrono::steady_clock::now() < end) {
        if (ready(output())) return true;
        if (pid_ <= 0 || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
          pid_ = -1;
          return ready(output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    }
    // Waits until it ends, sending it `signal` first when given; killed at `deadline` (a hang).
    ProgramRun finish(std::chrono::seconds deadline, int signal = 0) {
      ProgramRun result;
      if (pid_ > 0) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        pid_t waited = ::waitpid(pid_, &status_, WNOHANG);
        // Sent only while it still runs (it has not been reaped, so the pid is still its own).
        if (signal != 0 && waited == 0) result.signalled = ::kill(pid_, signal) == 0;
        while (waited == 0 && (waited = ::waitpid(pid_, &status_, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waited != pid_) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          status_ = -1;
        }
        pid_ = -1;
      }
      result.status = status_;
      result.output = output();
      return result;
    }

   private:
    pid_t pid_ = -1;
    int status_ = -1;
    fs::path output_;
  };

  // Starts the program with its output (both streams) going to `output` (in the test's folder).
  std::unique_ptr<Running> start(const std::vector<std::string>& arguments, const std::string& output = "output") {
    std::vector<std::string> argv{ORVELLA_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> env = environment();
    std::vector<char*> argp, envp;
    for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    const fs::path file = root_ / output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::ofstream(file) << "cannot start the program: " << std::strerror(spawned);
      pid = -1;
    }
    return std::make_unique<Running>(pid, file);
  }

  // Whether the program's output so far says it runs (its first line).
  static bool saysItRuns(const std::string& output) { return output.find("Orvella running") != std::string::npos; }

  // Runs the program until it ends by itself (or, with `signal`, until it ends after being sent
  // that signal once its output so far satisfies `ready`: by default once it says it runs); a
  // program still running after `deadline` (a hang) is killed.
  ProgramRun run(const std::vector<std::string>& arguments, std::chrono::seconds deadline, int signal = 0,
                 const std::function<bool(const std::string&)>& ready = saysItRuns) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto program = start(arguments);
    if (signal != 0 && program->waitForOutput(ready, deadline)) {
      return program->finish(std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()), signal);
    }
    return program->finish(std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()));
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
  // Variables set to another value (or unset: none) in the program's environment.
  std::map<std::string, std::optional<std::string>> environmentChanges_;
};

}  // namespace orvella::testing
