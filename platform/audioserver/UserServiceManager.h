#pragma once
// The user's service manager (systemd's user instance), as the program asks it to run the audio
// host: whether one runs for this user, reading unit files again, whether a unit is active,
// enabling and starting a unit, reloading it. systemd() runs `systemctl --user` with an argument
// vector; tests put a fake in its place.
//
// Threads: any; calls block while systemctl runs (off the main thread).
#include <memory>
#include <optional>
#include <string>

namespace orvella::audioserver {

class UserServiceManager {
 public:
  virtual ~UserServiceManager() = default;

  // A manager runs for this user (systemd's: its socket is in $XDG_RUNTIME_DIR/systemd/private).
  virtual bool available() = 0;
  // Each returns none on success, else what the manager said.
  virtual std::optional<std::string> reloadUnitFiles() = 0;
  virtual bool isActive(const std::string& unit) = 0;
  virtual std::optional<std::string> enableAndStart(const std::string& unit) = 0;
  virtual std::optional<std::string> reload(const std::string& unit) = 0;

  static std::shared_ptr<UserServiceManager> systemd();
};

}  // namespace orvella::audioserver
