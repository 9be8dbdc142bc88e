/*
 * Implements the systemd-backed UserServiceManager by running /usr/bin/systemctl --user through
 * ChildProcess::run and turning its outcome into none on success or a message. available() only
 * checks for the manager's socket and launches nothing.
 */
#include "platform/audioserver/UserServiceManager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/privilege/ChildProcess.h"

namespace orvella::audioserver {
namespace {

class SystemdUserManager final : public UserServiceManager {
 public:
  bool available() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    // stat follows symlinks, and the path must exist and be a socket; an unset or empty
    // XDG_RUNTIME_DIR already gave false.
    return ::stat((std::filesystem::path(runtime) / "systemd" / "private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  std::optional<std::string> reloadUnitFiles() override { return run({"daemon-reload"}); }
  // run gives none only when systemctl exits 0, so a launch failure also counts as inactive.
  bool isActive(const std::string& unit) override { return !run({"is-active", "--quiet", unit}); }
  std::optional<std::string> enableAndStart(const std::string& unit) override {
    return run({"enable", "--now", unit});
  }
  std::optional<std::string> reload(const std::string& unit) override { return run({"reload", unit}); }

 private:
  static std::optional<std::string> run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/systemctl", "--user", "--no-ask-password"});
    const auto result = privilege::ChildProcess::run(arguments);
    if (result.launchError) return "systemctl: " + *result.launchError;
    if (result.exitStatus == 0) return std::nullopt;
    std::string error = result.standardError;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    // arguments[3] is the verb after the three inserted words, e.g. {"reload", unit} gives
    // "systemctl reload ended with status 1"; this is used only when stderr was blank after
    // trimming.
    if (error.empty()) error = "systemctl " + arguments[3] + " ended with status " + std::to_string(result.exitStatus);
    return error;
  }
};

}  // namespace

std::shared_ptr<UserServiceManager> UserServiceManager::systemd() { return std::make_shared<SystemdUserManager>(); }

}  // namespace orvella::audioserver
