#pragma once
// Installation and update of the virtual microphone driver that the program carries in its bundle
// (Contents/Resources/OrvellaMic.driver).
//
// An installation runs the program's helper orvella-install-driver (beside the program in
// Contents/MacOS) with administrator rights, through the privilege runner, with the carried
// bundle's path as its one argument; the helper copies it into the system's audio plug-in folder,
// owned by root. After a successful copy the audio server is asked to reload its drivers so that
// it loads the new one. A dismissed authentication prompt is no failure and reports nothing.
//
// The update check compares the carried and the installed bundles' marketing versions
// ("CFBundleShortVersionString") numerically: "1.10" is newer than "1.9".
//
// Threads: install() and the queries on the main thread. Each installation's runner and restart
// run on a serial queue of its own ("orvella.driverinstall"); the completion reaches the main queue.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/privilege/PrivilegeRunner.h"

namespace orvella {

class MicDriverInstaller {
 public:
  static constexpr const char* kHelperName = "orvella-install-driver";
  static constexpr const char* kMissingDriverStatus =
      "Virtual mic driver missing from the app bundle \u2014 rebuild with Scripts/build-app.";

  struct Environment {
    // The application bundle ("Orvella.app"); empty: the running program's, when it runs from one.
    std::filesystem::path appBundle;
    // Where the audio server loads drivers from; empty: the system's audio plug-in folder.
    std::filesystem::path plugInFolder;
    // None: the system's privilege runner.
    std::shared_ptr<privilege::PrivilegeRunner> runner;
    // Makes the audio server load the newly installed driver; none: the audio-server service's
    // reload.
    std::function<void()> restartAudioServer;
  };
  // Receives the user-facing failure text; none on success or a dismissed prompt.
  using Completion = std::function<void(std::optional<std::string> failure)>;

  explicit MicDriverInstaller(Environment environment = {});

  // The carried driver bundle; none when the bundle lacks it.
  std::optional<std::filesystem::path> carriedDriver() const;
  // What the privilege runner runs for `carried`: the helper and the bundle's path, as they are.
  std::vector<std::string> helperCommand(const std::filesystem::path& carried) const;
  // Starts installing `carried` and returns; `done` runs on the main queue when it ended.
  void install(const std::filesystem::path& carried, Completion done) const;

  // The carried driver is newer than the installed one (never when none is installed or a
  // version cannot be read).
  bool updateAvailable(bool virtualMicInstalled) const;
  std::filesystem::path installedInfoPlist() const;

  // The "CFBundleShortVersionString" string of an Info.plist; none when the file is missing or
  // unreadable, or the value is absent or not a string.
  static std::optional<std::string> driverShortVersion(const std::filesystem::path& infoPlist);
  // Runs of digits compare by their value, everything else character by character.
  static bool isNewerVersion(std::string_view carried, std::string_view installed);
  // The status text for a run's result; none for success and a dismissed prompt.
  static std::optional<std::string> failureText(const privilege::PrivilegedRunResult& result);

 private:
  Environment environment_;
};

}  // namespace orvella
