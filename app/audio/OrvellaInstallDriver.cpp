// orvella-install-driver: installs the driver bundle it is given into the system's audio plug-in
// folder, replacing an installed copy; given the audio-server host too, it installs the host
// (with the system library beside it) and the systemd user unit that runs it, so that the user's
// session finds everything "Orvella Mic" needs without the application bundle. The program runs
// it through pkexec, with the bundle's and the host's paths as its arguments.
//
//   orvella-install-driver [--plugin-folder DIR [--host-folder DIR --unit-folder DIR]] BUNDLE [HOST]
//
// The folders default to the system's (/usr/local/lib/orvella/Plug-Ins/HAL,
// /usr/local/lib/orvella/AudioHost, /usr/local/lib/systemd/user). Run through pkexec (PKEXEC_UID
// set) it installs into those only; a caller with rights of its own may name others, all three
// when it installs a host. The host and its unit go first, the driver last. Exit status 0 on
// success, 1 with the reason on standard error when something was not installed, 2 for a wrong
// command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/audio/AudioHostReplacer.h"
#include "app/audio/DriverBundleReplacer.h"
#include "platform/audioserver/AudioHostInstallation.h"

int main(int argc, char** argv) {
  using orvella::audioserver::AudioHostInstallation;
  std::map<std::string, std::string> folders;
  std::vector<std::string> paths;
  bool wrong = false;
  for (int i = 1; i < argc && !wrong; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--plugin-folder" || arg == "--host-folder" || arg == "--unit-folder") && i + 1 < argc) {
      wrong = !folders.emplace(arg, argv[++i]).second;
    } else if (!arg.empty() && arg.rfind("--", 0) != 0 && paths.size() < 2) {
      paths.push_back(arg);
    } else {
      wrong = true;
    }
  }
  const bool withHost = paths.size() == 2;
  wrong = wrong || paths.empty() || (!folders.empty() && !folders.count("--plugin-folder")) ||
          (withHost && !folders.empty() && folders.size() != 3);
  if (wrong) {
    std::fprintf(stderr, "usage: %s [--plugin-folder DIR [--host-folder DIR --unit-folder DIR]] BUNDLE [HOST]\n", argv[0]);
    return 2;
  }
  if (!folders.empty() && std::getenv("PKEXEC_UID")) {
    std::fprintf(stderr, "the plug-in folder cannot be chosen with administrator rights\n");
    return 2;
  }
  AudioHostInstallation installation = AudioHostInstallation::system();
  if (!folders.empty()) {
    installation.plugInFolder = folders["--plugin-folder"];
    if (withHost) {
      installation.hostFolder = folders["--host-folder"];
      installation.unitFolder = folders["--unit-folder"];
    }
  }
  const bool asRoot = geteuid() == 0;
  if (withHost) {
    if (auto error = orvella::AudioHostReplacer::replace(paths[1], installation, asRoot)) {
      std::fprintf(stderr, "%s\n", error->c_str());
      return 1;
    }
  }
  if (auto error = orvella::DriverBundleReplacer::replace(paths[0], installation.plugInFolder, asRoot)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return 0;
}
