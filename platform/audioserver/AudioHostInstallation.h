#pragma once
// Where the driver installation puts what "Orvella Mic" needs, so that a user's session finds it
// without the application bundle: the driver bundle in the plug-in folder, the audio-server host
// (orvella-audio-host with the system library it shares with the drivers) in a host folder, and a
// systemd user unit that runs that host in the system's user-unit folder for locally installed
// software. The privileged helper writes them; the program starts the host from there.
//
// Threads: any; plain values.
#include <filesystem>
#include <string>
#include <vector>

namespace orvella::audioserver {

struct AudioHostInstallation {
  static constexpr const char* kHostName = "orvella-audio-host";
  static constexpr const char* kSystemLibraryName = "liborvella_system.so";
  static constexpr const char* kUnitName = "orvella-audio-host.service";

  std::filesystem::path plugInFolder;  // holds OrvellaMic.driver
  std::filesystem::path hostFolder;    // holds MacOS/orvella-audio-host and Frameworks/liborvella_system.so
  std::filesystem::path unitFolder;    // holds orvella-audio-host.service

  // /usr/local/lib/orvella/Plug-Ins/HAL, /usr/local/lib/orvella/AudioHost and
  // /usr/local/lib/systemd/user (a folder of systemd's user-unit search path).
  static AudioHostInstallation system();

  std::filesystem::path hostExecutable() const { return hostFolder / "MacOS" / kHostName; }
  std::filesystem::path unitFile() const { return unitFolder / kUnitName; }
  // The host's arguments after its path: the plug-in folder when it is not the system's.
  std::vector<std::string> hostArguments() const;
  // The unit: runs the installed host with the session (restarted whenever it ends but by
  // `systemctl --user stop`), reloads its drivers on `systemctl --user reload`. Its paths are
  // quoted by systemd's rules, control characters escaped: whatever the folders' names, each
  // directive stays one line and names the folders as they are.
  std::string unitText() const;
};

}  // namespace orvella::audioserver
