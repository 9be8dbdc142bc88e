/*
 * Creates the host folder's parent, copies the host executable into MacOS and the system library,
 * found two levels up under Frameworks, into a staging folder, and swaps it in; then it writes the
 * unit file. The first error returned stops the sequence, so a failure at the unit step leaves the
 * swapped-in host folder in place.
 */
#include "app/audio/AudioHostReplacer.h"

#include "app/audio/StagedCopy.h"

namespace orvella {

std::optional<std::string> AudioHostReplacer::replace(const std::filesystem::path& host,
                                                      const audioserver::AudioHostInstallation& installation,
                                                      bool rootOwned) {
  using audioserver::AudioHostInstallation;
  // For a host at <bundle>/MacOS/<exe> this resolves to <bundle>/Frameworks/<library>.
  const auto library = host.parent_path().parent_path() / "Frameworks" / AudioHostInstallation::kSystemLibraryName;
  const auto& folder = installation.hostFolder;
  if (auto error = staged::createFolder(folder.parent_path())) return error;
  {
    staged::StagingFolder staging(folder.parent_path(), folder.filename().string(), rootOwned);
    if (auto error = staging.copyFile(host, "MacOS")) return error;
    if (auto error = staging.copyFile(library, "Frameworks")) return error;
    if (auto error = staging.swapIn()) return error;
  }
  if (auto error = staged::createFolder(installation.unitFolder)) return error;
  return staged::replaceFile(installation.unitFolder, AudioHostInstallation::kUnitName, installation.unitText(),
                             rootOwned);
}

}  // namespace orvella
