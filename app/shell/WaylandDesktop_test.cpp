// The program on a real Wayland desktop: sway's headless backend with its bar's tray, a
// StatusNotifierItem tray that does not tell where its icons are. The program starts natively
// (an xdg-shell window with the menu entry's application id); the first launch's help window
// neither says the panel is hidden nor offers "Show Me" (read through the screen-reader
// interface, AT-SPI, with python3-pyatspi); the panel keeps its own size and floats
// instead of being tiled over the workspace.
//
// sway refuses to run as root: as root the test runs the desktop and the program as the
// unprivileged user "nobody". Skips, saying why, where sway, Qt's Wayland platform or
// python3-pyatspi is missing or the compositor cannot start.
#include <gtest/gtest.h>

#include <QLibraryInfo>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvella {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for `ready` (observable state, looked at every 100 ms) up to `limit`.
bool waitFor(std::chrono::seconds limit, const std::function<bool()>& ready) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sway", "swaymsg", "dbus-daemon"}) {
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (Scripts/setup installs it)";
    }
    if (::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0) {
      GTEST_SKIP() << "python3-pyatspi is not installed (Scripts/setup installs it): the help window is read through it";
    }
    const fs::path plugin =
        fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms" / "libqwayland-generic.so";
    if (!fs::exists(plugin)) GTEST_SKIP() << "Qt's Wayland platform is not installed (qt6-wayland)";
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) GTEST_SKIP() << "running as root and there is no unprivileged user \"nobody\" to run sway as";
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
    } else {
      uid_ = ::geteuid();
      gid_ = ::getegid();
    }
    char folder[] = "/tmp/orvella-wayland-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    dir_ = folder;
    for (const char* sub : {"home", "config", "data", "extensions"}) fs::create_directories(dir_ / sub);
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) ASSERT_EQ(::chown(entry.path().c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chown(dir_.c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    std::ofstream(dir_ / "sway.conf") << "output HEADLESS-1 resolution 1280x800 position 0 0\n"
                                         "bar {\n  position top\n  status_command true\n  tray_output *\n}\n"
                                         "xwayland disable\n";

    // The session bus, on which the bar's tray registers; then the compositor and its bar.
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (dir_ / "bus").string()},
                 dir_ / "bus.log");
    sway_ = spawn({"sway", "-c", (dir_ / "sway.conf").string()}, dir_ / "sway.log",
                  {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                   "WLR_HEADLESS_OUTPUTS=1"});
    const bool up = waitFor(std::chrono::seconds(20), [this] {
      return fs::exists(dir_ / "wayland-1") && swaySocket() && trayRegistered();
    });
    if (!up) GTEST_SKIP() << "sway's headless desktop with its tray did not start:\n" << readFile(dir_ / "sway.log");
  }

  void TearDown() override {
    for (pid_t* pid : {&program_, &sway_, &bus_}) end(*pid);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The environment of the desktop's user: its own folders, the session bus, no PipeWire session.
  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env{"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                 "HOME=" + (dir_ / "home").string(),
                                 "XDG_RUNTIME_DIR=" + dir_.string(),
                                 "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                 "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "bus").string(),
                                 "ORVELLA_RUNTIME_DIR=" + dir_.string(),
                                 "ORVELLA_SYSEXT_DIR=" + (dir_ / "extensions").string(),
                                 "PIPEWIRE_RUNTIME_DIR=" + (dir_ / "home").string(),
                                 "ORVELLA_SIMULATED_CAMERA=1"};
    if (auto sock = swaySocket()) env.push_back("SWAYSOCK=" + sock->string());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // Starts `argv` as the desktop's user, its output into `log`.
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, const std::vector<std::string>& extra = {}) {
    const std::vector<std::string> env = environment(extra);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::setpgid(0, 0);
      if (::geteuid() == 0 && uid_ != 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
      }
      if (::chdir(dir_.c_str()) != 0) ::_exit(125);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Runs `argv` as the desktop's user to its end; its output.
  std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
    const fs::path out = dir_ / "run.out";
    fs::remove(out);
    pid_t pid = spawn(argv, out, extra);
    int status = 0;
    const bool ended = waitFor(std::chrono::seconds(60), [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) end(pid);
    return readFile(out);
  }

  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!waitFor(std::chrono::seconds(10), [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }

  std::optional<fs::path> swaySocket() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) return entry.path();
    }
    return std::nullopt;
  }

  bool trayRegistered() {
    return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"})
               .find("boolean true") != std::string::npos;
  }

  // The windows sway shows, by title.
  std::optional<nlohmann::json> window(const std::string& title) {
    const std::string tree = run({"swaymsg", "-r", "-t", "get_tree"});
    const auto json = nlohmann::json::parse(tree, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    std::optional<nlohmann::json> found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
      if (node.value("name", nlohmann::json()).is_string() && node["name"] == title && node.contains("shell")) found = node;
      for (const char* children : {"nodes", "floating_nodes"}) {
        if (node.contains(children)) {
          for (const auto& child : node[children]) walk(child);
        }
      }
    };
    walk(json);
    return found;
  }

  pid_t startProgram() {
    return spawn({ORVELLA_PROGRAM}, dir_ / "program.log",
                 {"WAYLAND_DISPLAY=wayland-1", "QT_QPA_PLATFORM=wayland", "QT_ACCESSIBILITY=1",
                  "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  fs::path dir_;
  pid_t bus_ = -1;
  pid_t sway_ = -1;
  pid_t program_ = -1;
};

TEST_F(WaylandDesktopTest, StartsNativelySaysWhereTheIconIsAndThePanelFloatsAtItsOwnSize) {
  program_ = startProgram();
  std::optional<nlohmann::json> help;
  ASSERT_TRUE(waitFor(std::chrono::seconds(30), [&] { return (help = window("Finding Orvella")).has_value(); }))
      << "no first-launch help window\n" << readFile(dir_ / "program.log");
  EXPECT_EQ((*help)["shell"], "xdg_shell") << "natively on Wayland, not through Xwayland";
  EXPECT_EQ((*help)["app_id"], "dev.tessaly.orvella") << "the menu entry's id";

  // What the help window says, as a screen reader reads it.
  {
    const std::string walk = run({"/usr/bin/python3", "-c", R"(
import sys, time, pyatspi
for _ in range(100):
    apps = [a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "Orvella"]
    if apps: break
    time.sleep(0.1)
def walk(n):
    print(n.getRoleName() + "\t" + n.name)
    for c in n: walk(c)
for a in apps: walk(a)
)"});
    EXPECT_NE(walk.find("Orvella's icon is among the status icons of your panel: click it to open the controls"),
              std::string::npos)
        << walk;
    for (const char* text : {"hidden", "Show Me"}) EXPECT_EQ(walk.find(text), std::string::npos) << text << "\n" << walk;
  }

  // A second start opens the running program's panel: it floats, at its own size.
  run({ORVELLA_PROGRAM}, {"WAYLAND_DISPLAY=wayland-1", "QT_QPA_PLATFORM=wayland"});
  std::optional<nlohmann::json> panel;
  ASSERT_TRUE(waitFor(std::chrono::seconds(20), [&] { return (panel = window("Orvella")).has_value(); }))
      << readFile(dir_ / "program.log");
  EXPECT_EQ((*panel)["type"], "floating_con") << "tiled over the workspace";
  EXPECT_EQ((*panel)["rect"]["width"], 380);
  EXPECT_EQ((*panel)["rect"]["height"], 640);
  EXPECT_EQ((*panel)["app_id"], "dev.tessaly.orvella");
}

}  // namespace
}  // namespace orvella
