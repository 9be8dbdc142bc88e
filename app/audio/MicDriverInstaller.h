#pragma once
// Installation and update of the virtual microphone driver that the program carries in its bundle
// (Contents/Resources/OrvellaMic.driver).
//
// An installation runs the program's helper orvella-install-driver (beside the program in
// Contents/MacOS) with administrator rights, through the privilege runner, with the carried
// bundle's path and the carried audio-server host's (Contents/MacOS/orvella-audio-host, when the
// bundle has one) as its arguments; the helper copies the driver into the system's audio plug-in
// folder and the host with its user unit beside it, owned by root. After a successful copy the
// audio host is made to run for this user (AudioHostService: started, or reloaded so that it
// loads the new driver); without that service the running audio server is only asked to reload.
// A host that cannot run makes the installation fail with its reason. A dismissed authentication
// prompt is no failure and reports nothing.
//
// At start-up, when the driver is installed, startAudioServer() makes sure the host runs too.
//
// The update check compares the carried and the installed bundles' marketing versions
// ("CFBundleShortVersionString") numerically: "1.10" is newer than "1.9".
//
// Threads: install(), startAudioServer() and the queries on the main thread. Each installation's
// runner and the host's start run on a serial queue of their own ("orvella.driverinstall"); the
// completion reaches the main queue.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audioserver/AudioHostService.h"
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
    // Makes the audio server load the newly installed driver where no audio host service is
    // there; none: the audio-server service's reload.
    std::function<void()> restartAudioServer;
    // Keeps the installed audio host running; none: the program's (AudioHostService::shared()),
    // which only a program on a PipeWire session has.
    std::shared_ptr<audioserver::AudioHostService> audioHost;
  };
  // Receives the user-facing failure text; none on success or a dismissed prompt.
  using Completion = std::function<void(std::optional<std::string> failure)>;

  explicit MicDriverInstaller(Environment environment = {});

  // The carried driver bundle; none when the bundle lacks it.
  std::optional<std::filesystem::path> carriedDriver() const;
  // What the privilege runner runs for `carried`: the helper and the bundle's path, as they are.
  std::vector<std::string> helperCommand(const std::filesystem::path& carried) const;
  // The carried audio-server host; none when the bundle lacks it.
  std::optional<std::filesystem::path> carriedHost() const;
  // Starts installing `carried` and returns; `done` runs on the main queue when it ended.
  void install(const std::filesystem::path& carried, Completion done) const;
  // When the driver is installed and an audio host service is there, starts making sure the host
  // runs and returns true; `done` runs on the main queue when that ended.
  bool startAudioServer(Completion done) const;
  // An audio host service keeps the host running (so "Orvella Mic" should follow an installation).
  bool keepsAudioServer() const { return environment_.audioHost != nullptr; }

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
