/*
 * Finds the bundle around an executable laid out as <bundle>/Contents/MacOS/<name>, and resolves
 * the executable its info dictionary names.
 */
#include "platform/bundle/Bundle.h"

#include <system_error>

namespace orvella {

std::optional<Bundle> Bundle::containing(const std::filesystem::path& executable) {
  auto macos = executable.parent_path();
  auto contents = macos.parent_path();
  // E.g. /opt/A.app/Contents/MacOS/a gives bundle /opt/A.app; any other layout gives none.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return Bundle(contents.parent_path());
}

std::optional<Bundle> Bundle::main() {
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running executable.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return containing(self);
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  auto info = infoDictionary();
  if (!info) return std::nullopt;
  const PropertyList* value = info->find(key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

bool Bundle::isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> Bundle::executablePath() const {
  auto name = infoString("CFBundleExecutable");
  // A single component keeps the result inside Contents/MacOS; "..", "a/b" or an embedded NUL give
  // none.
  if (!name || !isPlainFileName(*name)) return std::nullopt;
  return path_ / "Contents" / "MacOS" / *name;
}

}  // namespace orvella
