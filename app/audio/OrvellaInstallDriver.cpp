// orvella-install-driver: installs the driver bundle it is given into the system's audio plug-in
// folder, replacing an installed copy. The program runs it through pkexec, with the bundle's path
// as its only argument.
//
//   orvella-install-driver [--plugin-folder DIR] BUNDLE
//
// Run through pkexec (PKEXEC_UID set) it installs into the system's folder only; a caller with
// rights of its own may name another folder. Exit status 0 on success, 1 with the reason on
// standard error when nothing was installed, 2 for a wrong command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/audio/DriverBundleReplacer.h"
#include "platform/audioserver/SystemPlugInFolder.h"

int main(int argc, char** argv) {
  std::string folder = orvella::audioserver::kSystemPlugInFolder;
  std::string bundle;
  bool folderGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin-folder" && i + 1 < argc && !folderGiven) {
      folder = argv[++i];
      folderGiven = true;
    } else if (bundle.empty() && !arg.empty()) {
      bundle = arg;
    } else {
      bundle.clear();
      break;
    }
  }
  if (bundle.empty()) {
    std::fprintf(stderr, "usage: %s [--plugin-folder DIR] BUNDLE\n", argv[0]);
    return 2;
  }
  if (folderGiven && std::getenv("PKEXEC_UID")) {
    std::fprintf(stderr, "the plug-in folder cannot be chosen with administrator rights\n");
    return 2;
  }
  if (auto error = orvella::DriverBundleReplacer::replace(bundle, folder, geteuid() == 0)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return 0;
}
