#include "platform/mediaio/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace orvella::RuntimeFolder {
namespace {

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool ensurePrivateFolder(const std::filesystem::path& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(error, "cannot make " + path.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(error, "cannot read " + path.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(error, path.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(error, path.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) {
    // Ours, but open to others: close it before anything is put inside.
    if (::chmod(path.c_str(), 0700) != 0) return fail(error, path.string() + " is not private");
  }
  return true;
}

std::optional<std::filesystem::path> base(std::string* error) {
  for (const char* variable : {kOverrideVariable, "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') {
      std::filesystem::path p(value);
      if (variable == kOverrideVariable && !ensurePrivateFolder(p, error)) return std::nullopt;
      return p;
    }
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

}  // namespace orvella::RuntimeFolder
