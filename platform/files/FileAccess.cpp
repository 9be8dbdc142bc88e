#include "platform/files/FileAccess.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella::files {
namespace fs = std::filesystem;

namespace {

// Must run right after the failing call, before anything else can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

FileRead unreadable(std::error_code error) { return {ReadOutcome::unreadable, {}, error}; }

}  // namespace

FileRead readFile(const fs::path& file, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then rejects the FIFO as
  // not regular.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Only ENOENT gives the default FileRead (missing); ENOTDIR, from a file used as a folder in
    // the path, stays unreadable.
    if (errno == ENOENT) return {};
    return unreadable(lastError());
  }
  // Closes fd on every return below, the early error returns included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unreadable(lastError());
  if (S_ISDIR(info.st_mode)) return unreadable(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return unreadable(std::make_error_code(std::errc::invalid_argument));
  // Checked before allocating, so an oversized file allocates nothing.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return unreadable(std::make_error_code(std::errc::file_too_large));

  FileRead result{ReadOutcome::read, {}, {}};
  result.bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    // The file may have grown since fstat: read one byte past the limit to notice.
    if (filled == result.bytes.size()) {
      if (filled > maxBytes) return unreadable(std::make_error_code(std::errc::file_too_large));
      // Example with maxBytes 10 and a 10-byte file: the full buffer grows to min(11, 4106) = 11;
      // a further byte makes filled 11 and the check above fails the read, while end of file
      // breaks out with 10.
      result.bytes.resize(std::min(maxBytes + 1, filled + 4096));
      if (filled == result.bytes.size()) return unreadable(std::make_error_code(std::errc::file_too_large));
    }
    const ssize_t n = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(lastError());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > maxBytes) return unreadable(std::make_error_code(std::errc::file_too_large));
  // Trims to what was read, since the file may have shrunk since fstat.
  result.bytes.resize(filled);
  return result;
}

WriteCalls WriteCalls::system() { return {&::write, &::fsync, &::close, &::rename}; }

std::error_code replaceFile(const fs::path& file, std::string_view bytes, mode_t mode, const WriteCalls& calls) {
  fs::path temp = file;
  temp += ".tmp";
  // O_TRUNC discards a leftover temporary file; O_NOFOLLOW refuses a symbolic link at that path.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return lastError();

  std::error_code error;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && !error) {
    const ssize_t n = calls.write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastError();
    } else if (n == 0) {
      error = std::make_error_code(std::errc::io_error);  // no progress: the device takes nothing more
    } else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // A full disk or a failing device often shows only here, when the data reaches it.
  if (!error && calls.fsync(fd) != 0) error = lastError();
  // Close runs even after an error so fd is released; its own error is kept only when none came
  // earlier.
  if (calls.close(fd) != 0 && !error) error = lastError();
  // Rename swaps the target in one step, so readers see either the old or the new contents whole.
  if (!error && calls.rename(temp.c_str(), file.c_str()) != 0) error = lastError();
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename is done; flushing the folder only makes it durable sooner, so its failure is no
  // failure of the replacement.
  if (const int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::error_code moveAside(const fs::path& file, std::string_view stem) {
  struct stat info {};
  // lstat, so a symbolic link is moved itself rather than its target.
  if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : lastError();
  const fs::path folder = file.parent_path();
  for (int n = 1; n < 1000; ++n) {
    const fs::path aside = folder / (std::string(stem) + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".json");
    // Any entry, even a dangling link, takes the name; try the next number.
    if (::lstat(aside.c_str(), &info) == 0) continue;
    // Any lookup error other than absence stops the search.
    if (errno != ENOENT) return lastError();
    if (::rename(file.c_str(), aside.c_str()) != 0) return lastError();
    return {};
  }
  // Names n = 1 to 999 are all taken.
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace orvella::files
