#pragma once
// Reading and replacing the small files the program keeps (settings, presets, bundle manifests):
//  - a read never throws and never takes more than its limit: a missing file, a folder in its
//    place, a read error or an oversized file are told apart from a file that was read;
//  - a replacement writes a temporary file beside the target, checks every step (write, flush to
//    disk, close, rename) and leaves the previous file as it was when any step fails;
//  - a file that could not be read is moved aside under a name of its own before it is replaced,
//    so whatever it held is never overwritten.
// Any thread; nothing here locks: callers serialise writes to one file.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvella::files {

enum class ReadOutcome {
  read,        // `bytes` holds the whole file
  missing,     // nothing at the path
  unreadable,  // something is there but could not be read whole within the limit; `error` says why
};

struct FileRead {
  ReadOutcome outcome = ReadOutcome::missing;
  std::string bytes;
  std::error_code error;
};

// Reads a regular file of at most maxBytes. A larger file is unreadable (EFBIG) and is not read.
FileRead readFile(const std::filesystem::path& file, std::size_t maxBytes);

// The system calls a replacement makes, so that tests can make one step fail.
struct WriteCalls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  static WriteCalls system();
};

// Replaces `file` with `bytes` atomically; the folder must exist. `mode` is the new file's mode
// before the umask. An empty error code means the new contents are in place and flushed.
std::error_code replaceFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                            const WriteCalls& calls = WriteCalls::system());

// Renames whatever is at `file` (a file or a folder) to "<stem>.json" beside it, or
// "<stem>-2.json", "<stem>-3.json"... when that name is taken; nothing there is success.
std::error_code moveAside(const std::filesystem::path& file, std::string_view stem);

}  // namespace orvella::files
