#include "app/audio/DriverBundleReplacer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

namespace orvella {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

class TreeCopy {
 public:
  explicit TreeCopy(bool rootOwned) : rootOwned_(rootOwned) {}

  // Copies the entries of the folder `from` into the empty folder `to`.
  std::optional<std::string> copyFolder(int from, int to, const std::string& relative) {
    const int listFD = dup(from);
    if (listFD < 0) return failure("cannot read", relative, errno);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFD), &closedir);
    if (!dir) {
      const int e = errno;
      close(listFD);
      return failure("cannot read", relative, e);
    }
    while (dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = relative + "/" + name;
      struct stat st;
      if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure("cannot read", path, errno);
      std::optional<std::string> error;
      if (S_ISLNK(st.st_mode)) {
        error = "refusing a symbolic link in the bundle: " + path;
      } else if (S_ISDIR(st.st_mode)) {
        error = copySubfolder(from, to, name, path);
      } else if (S_ISREG(st.st_mode)) {
        error = copyFile(from, to, name, path);
      } else {
        error = "refusing what is neither a file nor a folder: " + path;
      }
      if (error) return error;
    }
    return std::nullopt;
  }

  std::optional<std::string> finish(int fd, mode_t mode, const std::string& path) const {
    if (fchmod(fd, mode) != 0) return failure("cannot set the permissions of", path, errno);
    if (rootOwned_ && fchown(fd, 0, 0) != 0) return failure("cannot give to root", path, errno);
    return std::nullopt;
  }

 private:
  std::optional<std::string> copySubfolder(int from, int to, const std::string& name, const std::string& path) {
    FileDescriptor source(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return failure("cannot open", path, errno);
    if (mkdirat(to, name.c_str(), 0700) != 0) return failure("cannot create", path, errno);
    FileDescriptor target(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.valid()) return failure("cannot open", path, errno);
    if (auto error = copyFolder(source.get(), target.get(), path)) return error;
    return finish(target.get(), 0755, path);
  }

  std::optional<std::string> copyFile(int from, int to, const std::string& name, const std::string& path) {
    FileDescriptor source(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return failure("cannot open", path, errno);
    struct stat st;
    if (fstat(source.get(), &st) != 0) return failure("cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) return "refusing what is neither a file nor a folder: " + path;
    FileDescriptor target(openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return failure("cannot create", path, errno);
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(source.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure("cannot read", path, errno);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(target.get(), buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failure("cannot write", path, errno);
        done += w;
      }
    }
    return finish(target.get(), (st.st_mode & 0111) ? 0755 : 0644, path);
  }

  bool rootOwned_;
};

// Puts the staged bundle in the place of the installed one (or of none).
std::optional<std::string> swapIn(int folder, const std::string& staged, const std::filesystem::path& folderPath) {
  const char* installed = DriverBundleReplacer::kBundleName;
  if (renameat2(folder, staged.c_str(), folder, installed, RENAME_EXCHANGE) == 0) return std::nullopt;
  if (errno == ENOENT) {
    if (renameat(folder, staged.c_str(), folder, installed) == 0) return std::nullopt;
    return failure("cannot install", (folderPath / installed).string(), errno);
  }
  if (errno != EINVAL && errno != ENOSYS) return failure("cannot replace", (folderPath / installed).string(), errno);
  // A file system without exchange: move the installed copy aside, then the new one in.
  const std::string aside = staged + ".old";
  if (renameat(folder, installed, folder, aside.c_str()) != 0) {
    return failure("cannot replace", (folderPath / installed).string(), errno);
  }
  if (renameat(folder, staged.c_str(), folder, installed) != 0) {
    const int e = errno;
    renameat(folder, aside.c_str(), folder, installed);
    return failure("cannot install", (folderPath / installed).string(), e);
  }
  renameat(folder, aside.c_str(), folder, staged.c_str());  // removed with the staging folder
  return std::nullopt;
}

// Creates the folder and its missing parents readable by everyone whatever the caller's umask:
// the audio server that loads from it runs as the user, not as root.
std::optional<std::string> createFolder(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return failure("cannot open", path.string(), errno);
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return failure("cannot create", path.string(), errno);
    if (chmod(path.c_str(), 0755) != 0) return failure("cannot set the permissions of", path.string(), errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DriverBundleReplacer::replace(const std::filesystem::path& source,
                                                         const std::filesystem::path& folder, bool rootOwned) {
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return failure("cannot open", source.string(), errno);
  if (S_ISLNK(st.st_mode)) return "refusing a symbolic link: " + source.string();
  if (!S_ISDIR(st.st_mode)) return "not a driver bundle: " + source.string();
  FileDescriptor bundle(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bundle.valid()) return failure("cannot open", source.string(), errno);
  if (fstatat(bundle.get(), "Contents/Info.plist", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return "not a driver bundle (no Contents/Info.plist): " + source.string();
  }

  if (auto error = createFolder(folder)) return error;
  std::error_code ec;
  FileDescriptor target(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.valid()) return failure("cannot open", folder.string(), errno);

  std::string pattern = (folder / (std::string(".") + kBundleName + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return failure("cannot create a staging folder in", folder.string(), errno);
  const std::filesystem::path stagingPath = pattern;
  const std::string staged = stagingPath.filename().string();
  auto cleanUp = [&] { std::filesystem::remove_all(stagingPath, ec); };

  std::optional<std::string> error;
  {
    FileDescriptor staging(openat(target.get(), staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    TreeCopy copy(rootOwned);
    if (!staging.valid()) {
      error = failure("cannot open", stagingPath.string(), errno);
    } else if (!(error = copy.copyFolder(bundle.get(), staging.get(), kBundleName))) {
      error = copy.finish(staging.get(), 0755, kBundleName);
    }
  }
  if (!error) error = swapIn(target.get(), staged, folder);
  cleanUp();  // the failed copy, or the bundle that was installed before
  return error;
}

}  // namespace orvella
