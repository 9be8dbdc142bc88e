/*
 * Checks that the source is a real directory, not a symbolic link, holding a regular
 * Contents/Info.plist. It then creates the plug-in folder, stages a copy beside the installed
 * bundle and swaps it in, returning the first error met.
 */
#include "app/audio/DriverBundleReplacer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/audio/StagedCopy.h"

namespace orvella {

std::optional<std::string> DriverBundleReplacer::replace(const std::filesystem::path& source,
                                                         const std::filesystem::path& folder, bool rootOwned) {
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return staged::failure("cannot open", source.string(), errno);
  if (S_ISLNK(st.st_mode)) return "refusing a symbolic link: " + source.string();
  if (!S_ISDIR(st.st_mode)) return "not a driver bundle: " + source.string();
  // O_NOFOLLOW refuses a link in place of the directory. Checking Info.plist through this
  // descriptor examines the directory actually opened.
  staged::FileDescriptor bundle(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bundle.valid()) return staged::failure("cannot open", source.string(), errno);
  if (fstatat(bundle.get(), "Contents/Info.plist", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return "not a driver bundle (no Contents/Info.plist): " + source.string();
  }

  if (auto error = staged::createFolder(folder)) return error;
  staged::StagingFolder staging(folder, kBundleName, rootOwned);
  if (auto error = staging.copyTree(source)) return error;
  return staging.swapIn();
}

}  // namespace orvella
