#pragma once
// The privileged half of the driver installation (run by orvella-install-driver as root): replaces
// the installed OrvellaMic.driver of a plug-in folder by a copy of another bundle, staged beside
// it and put in place by one rename (StagedCopy), so that a failed copy leaves the installed
// driver as it was and a loading audio server never sees half a bundle.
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
