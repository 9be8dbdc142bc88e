#pragma once
// The privileged installation's file work (run as root by orvella-install-driver): copies made in
// a staging folder or file beside their destination, then put in place by one rename, so that a
// failed copy leaves the installed one as it was and nothing ever sees half a copy. Sources are
// read without following symbolic links, and one anywhere (the source itself included) is
// refused, so that a copy holds only the source's own files. With `rootOwned` everything copied
// is given to root: folders 0755, files 0755 or 0644 by their execute bit.
//
// Threads: any; it keeps no state.
#include <filesystem>
#include <optional>
#include <string>

namespace orvella::staged {

// An open file descriptor, closed with the object.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd);

 private:
  int fd_;
};

// "what path: the system's error text".
std::string failure(const std::string& what, const std::string& path, int error);

// Creates the folder and its missing parents readable by everyone whatever the caller's umask:
// what is installed there is used by the user's own processes, not by root.
std::optional<std::string> createFolder(const std::filesystem::path& folder);

// A folder being put together in `parent` (".<name>.XXXXXX"), removed with the object unless it
// was put in place; `name` is what it replaces.
class StagingFolder {
 public:
  StagingFolder(const std::filesystem::path& parent, std::string name, bool rootOwned);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Why it could not be made; none when it exists.
  const std::optional<std::string>& error() const { return error_; }
  // Copies the folder `source`'s whole tree into it.
  std::optional<std::string> copyTree(const std::filesystem::path& source);
  // Copies one file into its subfolder `into` ("" for itself), made when missing.
  std::optional<std::string> copyFile(const std::filesystem::path& source, const std::string& into);
  // Puts it in the place of parent/name (or of nothing): one rename (an exchange when the place is
  // taken, else, on a file system without exchange, two).
  std::optional<std::string> swapIn();

 private:
  std::filesystem::path parent_, path_;
  std::string name_;
  bool rootOwned_;
  std::optional<std::string> error_;
  FileDescriptor parentFD_, folderFD_;
};

// Writes `text` to folder/name through a temporary file beside it (mode 0644, root's with
// `rootOwned`), renamed over the old one.
std::optional<std::string> replaceFile(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& text, bool rootOwned);

}  // namespace orvella::staged
