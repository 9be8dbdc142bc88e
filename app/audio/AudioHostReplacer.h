#pragma once
// The privileged half of installing the audio-server host beside the driver (run by
// orvella-install-driver as root): the host executable and the system library it shares with the
// drivers (found beside it as ../Frameworks/liborvella_system.so, as the application bundle lays
// them out) become the installation's host folder, MacOS/ and Frameworks/, swapped in whole; then
// the systemd user unit that runs that installed host is written to the unit folder.
//
// Threads: any; it keeps no state.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/audioserver/AudioHostInstallation.h"

namespace orvella {

class AudioHostReplacer {
 public:
  // None on success, else why it stopped (a host folder swapped in stays when the unit fails).
  static std::optional<std::string> replace(const std::filesystem::path& host,
                                            const audioserver::AudioHostInstallation& installation, bool rootOwned);
};

}  // namespace orvella
