/*
 * Builds a new copy of a folder tree, or of single files, in a hidden staging folder next to the
 * installed one, then publishes it by rename. StagingFolder opens the parent and creates the
 * staging folder once, and keeps the first error it meets. copyTree and copyFile fill the staging
 * folder through TreeCopy, which works on directory descriptors, refuses symbolic links and
 * special files, and sets final modes and root ownership only after the contents are written.
 * swapIn exchanges the staging and installed names, and the destructor removes whatever is left
 * under the staging name. replaceFile writes a temporary file and renames it over a single file,
 * and createFolder makes any missing folders along a path.
 */
#include "app/audio/StagedCopy.h"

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

namespace orvella::staged {
namespace {

// Recursive copier over directory descriptors; rootOwned_ decides whether finish also gives each
// item to root.
class TreeCopy {
 public:
  explicit TreeCopy(bool rootOwned) : rootOwned_(rootOwned) {}

  // Copies the entries of the folder `from` into the empty folder `to`.
  std::optional<std::string> copyFolder(int from, int to, const std::string& relative) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed while `from` stays open for the fstatat and openat calls below. If fdopendir fails,
    // the duplicate is still ours and is closed here.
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
      // AT_SYMLINK_NOFOLLOW makes a link report itself rather than its target, so it reaches the
      // refusal below.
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
      // The first failure ends the whole copy, and anything already copied stays in the target.
      if (error) return error;
    }
    return std::nullopt;
  }

  std::optional<std::string> copyFile(int from, int to, const std::string& name, const std::string& path) {
    // O_NOFOLLOW and the fstat check below catch an entry that was replaced by a link or another
    // kind of file after fstatat looked at it.
    FileDescriptor source(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return failure("cannot open", path, errno);
    struct stat st;
    if (fstat(source.get(), &st) != 0) return failure("cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) return "refusing what is neither a file nor a folder: " + path;
    // O_EXCL refuses an existing target, and 0600 keeps the file private until finish sets its
    // final mode.
    FileDescriptor target(openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return failure("cannot create", path, errno);
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(source.get(), buffer, sizeof buffer);
      // Interrupted reads and writes are retried, and a short write resumes from `done`.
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
    // Any execute bit on the source, such as 0700, gives 0755; otherwise the file gets 0644.
    return finish(target.get(), (st.st_mode & 0111) ? 0755 : 0644, path);
  }

  std::optional<std::string> finish(int fd, mode_t mode, const std::string& path) const {
    if (fchmod(fd, mode) != 0) return failure("cannot set the permissions of", path, errno);
    // fchown(fd, 0, 0) sets both the user and the group to root.
    if (rootOwned_ && fchown(fd, 0, 0) != 0) return failure("cannot give to root", path, errno);
    return std::nullopt;
  }

  // The subfolder `name` of `to`, made when missing.
  std::optional<std::string> openSubfolder(int to, const std::string& name, const std::string& path,
                                           FileDescriptor& out) {
    // EEXIST is accepted so that several files can go into the same `into` folder; finish then
    // re-modes an existing folder as well.
    if (mkdirat(to, name.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot create", path, errno);
    out.reset(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.valid()) return failure("cannot open", path, errno);
    return finish(out.get(), 0755, path);
  }

 private:
  std::optional<std::string> copySubfolder(int from, int to, const std::string& name, const std::string& path) {
    FileDescriptor source(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return failure("cannot open", path, errno);
    // Unlike in openSubfolder, an existing folder fails here, because the target tree starts
    // empty.
    if (mkdirat(to, name.c_str(), 0700) != 0) return failure("cannot create", path, errno);
    FileDescriptor target(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.valid()) return failure("cannot open", path, errno);
    if (auto error = copyFolder(source.get(), target.get(), path)) return error;
    // The folder gets 0755 only after its contents are in, so it stays 0700 while it is being
    // filled.
    return finish(target.get(), 0755, path);
  }

  bool rootOwned_;
};

}  // namespace

FileDescriptor::~FileDescriptor() { reset(-1); }

// Closes any descriptor already held before taking the new one; -1 leaves the object empty.
void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

// Walks the path one component at a time; anything already present, even a link or a file, is left
// as it is.
std::optional<std::string> createFolder(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return failure("cannot open", path.string(), errno);
    // EEXIST is tolerated for a folder that appears between lstat and mkdir; chmod then sets
    // exactly 0755, whatever the umask removed.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return failure("cannot create", path.string(), errno);
    if (chmod(path.c_str(), 0755) != 0) return failure("cannot set the permissions of", path.string(), errno);
  }
  return std::nullopt;
}

StagingFolder::StagingFolder(const std::filesystem::path& parent, std::string name, bool rootOwned)
    : parent_(parent), name_(std::move(name)), rootOwned_(rootOwned) {
  // Any failure is stored in error_, and every later call returns it instead of doing any work.
  parentFD_.reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFD_.valid()) {
    error_ = failure("cannot open", parent.string(), errno);
    return;
  }
  // The staging folder is a hidden sibling of name_ in the same parent, so swapIn only renames
  // within one folder; mkdtemp creates it with mode 0700.
  std::string pattern = (parent / ("." + name_ + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    error_ = failure("cannot create a staging folder in", parent.string(), errno);
    return;
  }
  path_ = pattern;
  folderFD_.reset(openat(parentFD_.get(), path_.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFD_.valid()) error_ = failure("cannot open", path_.string(), errno);
}

StagingFolder::~StagingFolder() {
  // The failed copy, or what was installed before the swap.
  std::error_code ec;
  // Errors go into ec, so destruction does not throw.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> StagingFolder::copyTree(const std::filesystem::path& source) {
  if (error_) return error_;
  FileDescriptor from(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.valid()) return failure("cannot open", source.string(), errno);
  // Entries land directly in the staging folder, and messages report their paths as starting at
  // name_.
  return TreeCopy(rootOwned_).copyFolder(from.get(), folderFD_.get(), name_);
}

std::optional<std::string> StagingFolder::copyFile(const std::filesystem::path& source, const std::string& into) {
  if (error_) return error_;
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return failure("cannot open", source.string(), errno);
  if (S_ISLNK(st.st_mode)) return "refusing a symbolic link: " + source.string();
  if (!S_ISREG(st.st_mode)) return "refusing what is not a file: " + source.string();
  // The lstat checks above reject links and non-files by path; the copy then opens the file by its
  // name inside this parent descriptor.
  FileDescriptor from(open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from.valid()) return failure("cannot open", source.parent_path().string(), errno);
  TreeCopy copy(rootOwned_);
  // For example, name_ "pkg", into "models" and a source ending in "a.bin" give the subfolder
  // "pkg/models" and the reported path "pkg/models/a.bin".
  const std::string relative = into.empty() ? name_ : name_ + "/" + into;
  FileDescriptor subfolder;
  int to = folderFD_.get();
  if (!into.empty()) {
    if (auto error = copy.openSubfolder(folderFD_.get(), into, relative, subfolder)) return error;
    to = subfolder.get();
  }
  const std::string file = source.filename().string();
  return copy.copyFile(from.get(), to, file, relative + "/" + file);
}

std::optional<std::string> StagingFolder::swapIn() {
  if (error_) return error_;
  // The staging folder is still 0700 from mkdtemp; finish makes it 0755 (and root's, when
  // rootOwned_) before it appears under name_.
  if (auto error = TreeCopy(rootOwned_).finish(folderFD_.get(), 0755, name_)) return error;
  const int folder = parentFD_.get();
  const std::string staged = path_.filename().string();
  const char* installed = name_.c_str();
  // RENAME_EXCHANGE swaps both names in one step, so name_ always names a complete tree;
  // afterwards the old tree sits under the staging name.
  if (renameat2(folder, staged.c_str(), folder, installed, RENAME_EXCHANGE) == 0) return std::nullopt;
  // ENOENT means nothing is installed yet, so a plain rename moves the staged tree in.
  if (errno == ENOENT) {
    if (renameat(folder, staged.c_str(), folder, installed) == 0) return std::nullopt;
    return failure("cannot install", (parent_ / name_).string(), errno);
  }
  // EINVAL or ENOSYS mean the exchange is unsupported; any other error fails without touching the
  // installed tree.
  if (errno != EINVAL && errno != ENOSYS) return failure("cannot replace", (parent_ / name_).string(), errno);
  // A file system without exchange: move the installed copy aside, then the new one in.
  const std::string aside = staged + ".old";
  // Between this rename and the next one, name_ is briefly absent.
  if (renameat(folder, installed, folder, aside.c_str()) != 0) {
    return failure("cannot replace", (parent_ / name_).string(), errno);
  }
  if (renameat(folder, staged.c_str(), folder, installed) != 0) {
    const int e = errno;
    // Moves the old tree back under name_; the errno saved before this call is the one reported.
    renameat(folder, aside.c_str(), folder, installed);
    return failure("cannot install", (parent_ / name_).string(), e);
  }
  renameat(folder, aside.c_str(), folder, staged.c_str());  // removed with the staging folder
  return std::nullopt;
}

std::optional<std::string> replaceFile(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& text, bool rootOwned) {
  // The temporary file is a hidden sibling in the same folder, so the final rename replaces `name`
  // in one step and readers see either the old file or the whole new one.
  std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
  FileDescriptor file(mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.valid()) return failure("cannot create a file in", folder.string(), errno);
  // errno is saved before unlink removes the temporary file, so the message reports the original
  // failure.
  auto fail = [&](const std::string& what) {
    const int e = errno;
    unlink(pattern.c_str());
    return failure(what, (folder / name).string(), e);
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t w = write(file.get(), text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail("cannot write");
    done += static_cast<std::size_t>(w);
  }
  // mkostemp creates the file with mode 0600; it becomes 0644 before the rename makes it visible.
  if (fchmod(file.get(), 0644) != 0) return fail("cannot set the permissions of");
  if (rootOwned && fchown(file.get(), 0, 0) != 0) return fail("cannot give to root");
  if (rename(pattern.c_str(), (folder / name).c_str()) != 0) return fail("cannot install");
  return std::nullopt;
}

}  // namespace orvella::staged
