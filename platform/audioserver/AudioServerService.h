#pragma once
// The running audio-server service (orvella-audio-host, a user service), as the program reaches
// it: asking it to load its drivers afresh after a driver was installed, the way restarting the
// system's audio server does. The service reloads on SIGHUP.
//
// Threads: any; it keeps no state.
#include <string>

namespace orvella::audioserver {

class AudioServerService {
 public:
  static constexpr const char* kExecutableName = "orvella-audio-host";

  // Sends SIGHUP to every process of the calling user whose executable is named
  // `executableName`; returns how many it reached.
  static int reloadDrivers(const std::string& executableName = kExecutableName);
};

}  // namespace orvella::audioserver
