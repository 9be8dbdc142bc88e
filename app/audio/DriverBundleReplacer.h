#pragma once
// The privileged half of the driver installation (run by orvella-install-driver as root): replaces
// the installed OrvellaMic.driver of a plug-in folder by a copy of another bundle.
//
// The copy is made in a staging folder beside the installed bundle and then takes its place by
// one rename (an exchange when a bundle is installed), so that a failed copy leaves the installed
// driver as it was and a loading audio server never sees half a bundle. The source is walked
// without following any symbolic link, and one anywhere in it (the bundle itself included) is
// refused, so that the copy holds only the source's own files; its files and folders are given
// to root when `rootOwned` (folders 0755, files 0755 or 0644 by their execute bit).
//
// Threads: any; it keeps no state.
#include <filesystem>
#include <optional>
#include <string>

namespace orvella {

class DriverBundleReplacer {
 public:
  static constexpr const char* kBundleName = "OrvellaMic.driver";

  // None on success, else why nothing was replaced.
  static std::optional<std::string> replace(const std::filesystem::path& source, const std::filesystem::path& folder,
                                            bool rootOwned);
};

}  // namespace orvella
