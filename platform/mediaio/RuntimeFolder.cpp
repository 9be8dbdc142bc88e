#include "platform/mediaio/RuntimeFolder.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/Utf8.h"

namespace orvella::RuntimeFolder {
namespace {

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

std::string named(const std::filesystem::path& path) { return utf8::printable(path.native()); }

// FNV-1a, 64 bits: the short name of a folder, the same in every process.
std::string hashName(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<std::size_t>(i)] = kHex[hash & 0xf];
  return name;
}

// Whether nobody but this user (and root) can move or replace what `folder` holds: it belongs to
// either, and where others may write in it, it has the sticky bit (as /tmp has).
bool keepsOthersOut(const std::filesystem::path& folder, std::string* error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(error, named(folder) + " cannot be read (" + std::strerror(errno) + ")");
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return fail(error, named(folder) + " belongs to another user, who could replace what it holds");
  }
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(error, named(folder) + " lets others replace what it holds (others may write in it, and it has no sticky bit)");
  }
  return true;
}

// The link to `folder` in shortNameFolder(), made or mended. The folder of the links is checked
// every time (a socket is bound or reached through it each time this is asked).
std::optional<std::filesystem::path> shortName(const std::filesystem::path& folder, std::string* error) {
  const std::filesystem::path links = shortNameFolder();
  if (!keepsOthersOut(links.parent_path(), error) || !ensurePrivateFolder(links, error)) return std::nullopt;
  const std::filesystem::path link = links / hashName(folder.native());
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == folder.native()) return link;
  // Made beside it and renamed into place: a process using the link meanwhile always finds one.
  const std::filesystem::path made = links / (link.filename().native() + ".new-" + std::to_string(::getpid()));
  ::unlink(made.c_str());
  if (::symlink(folder.c_str(), made.c_str()) != 0 || ::rename(made.c_str(), link.c_str()) != 0) {
    const int why = errno;
    ::unlink(made.c_str());
    fail(error, named(link) + " cannot be made (" + std::strerror(why) + ")");
    return std::nullopt;
  }
  return link;
}

// Checks `path` as a private folder of this user's; one of ours that is open to others is closed
// when `closeOpen`, else refused.
bool checkPrivateFolder(const std::filesystem::path& path, bool closeOpen, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return fail(error, named(path) + (errno == ENOENT ? " does not exist" : " cannot be read (" + std::string(std::strerror(errno)) + ")"));
  }
  if (!S_ISDIR(st.st_mode)) return fail(error, named(path) + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(error, named(path) + " belongs to another user");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (!closeOpen) return fail(error, named(path) + " is not private (mode " + mode + ", not 0700)");
    // Ours, but open to others: close it before anything is put inside.
    if (::chmod(path.c_str(), 0700) != 0) return fail(error, named(path) + " is not private");
  }
  return true;
}

}  // namespace

bool ensurePrivateFolder(const std::filesystem::path& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(error, named(path) + " cannot be made (" + std::strerror(errno) + ")");
  }
  return checkPrivateFolder(path, true, error);
}

std::filesystem::path shortNameFolder() {
  std::error_code ec;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (ec || !temporary.is_absolute()) temporary = "/tmp";
  return temporary / ("orvella-runtime-" + std::to_string(::geteuid()));
}

std::optional<std::filesystem::path> base(std::string* error) {
  if (const char* value = std::getenv(kOverrideVariable); value && *value == '/') {
    if (!ensurePrivateFolder(value, error)) return std::nullopt;
    return std::filesystem::path(value);
  }
  // The session's folder, which other programs share: used as it is, never made or changed here.
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') {
    if (!checkPrivateFolder(value, false, error)) return std::nullopt;
    return std::filesystem::path(value);
  }
  std::filesystem::path p = "/tmp/orvella-runtime-" + std::to_string(::geteuid());
  if (!ensurePrivateFolder(p, error)) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> privateSubfolder(const std::string& name, std::string* error) {
  auto b = base(error);
  if (!b) return std::nullopt;
  auto p = *b / name;
  if (!ensurePrivateFolder(p, error)) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> socketPath(const std::filesystem::path& folder, const std::string& name,
                                                std::string* error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    fail(error, named(folder) + (errno == ENOENT ? " does not exist" : " cannot be read (" + std::string(std::strerror(errno)) + ")"));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    fail(error, named(folder) + " is not a folder");
    return std::nullopt;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    fail(error, named(folder) + " is not writable (" + std::strerror(errno) + ")");
    return std::nullopt;
  }
  std::filesystem::path direct = folder / name;
  const bool fits = direct.native().size() <= kLongestSocketPath;
  const bool text = utf8::isValid(direct.native());
  if (fits && text) return direct;
  const std::string what =
      named(folder) + (text ? " is too long for a socket (" + std::to_string(direct.native().size()) + " bytes with \"" +
                                  name + "\", at most " + std::to_string(kLongestSocketPath) + ")"
                            : " is not UTF-8");
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  std::string why = ec ? ec.message() : "";
  auto link = ec ? std::nullopt : shortName(absolute, &why);
  if (!link) {
    fail(error, what + ", and no short name could be made for it: " + why);
    return std::nullopt;
  }
  std::filesystem::path reached = *link / name;
  if (reached.native().size() > kLongestSocketPath || !utf8::isValid(reached.native())) {
    fail(error, what + ", and \"" + utf8::printable(name) + "\" is too long for a socket even in " + named(*link));
    return std::nullopt;
  }
  return reached;
}

}  // namespace orvella::RuntimeFolder
