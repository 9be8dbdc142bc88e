#pragma once
// A bundle folder laid out as "<name>.app" or "<name>.systemextension": Contents/Info.plist,
// Contents/MacOS/<executable>, nested bundles under Contents/Library/...
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/PropertyList.h"

namespace orvella {

class Bundle {
 public:
  explicit Bundle(std::filesystem::path path) : path_(std::move(path)) {}

  // The bundle the running executable lies in (its path ends in Contents/MacOS/<executable>);
  // none when the program runs outside a bundle.
  static std::optional<Bundle> main();
  // The same for a given executable path.
  static std::optional<Bundle> containing(const std::filesystem::path& executable);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path infoPlistPath() const { return path_ / "Contents" / "Info.plist"; }
  std::optional<PropertyList> infoDictionary() const { return PropertyList::read(infoPlistPath()); }
  // A string value of the Info.plist; none when the file, the key or a string is missing.
  std::optional<std::string> infoString(const std::string& key) const;
  // Contents/MacOS/<CFBundleExecutable>; none when the key is missing or names a path.
  std::optional<std::filesystem::path> executablePath() const;

  // A name that stays inside its folder: not empty, not "." or "..", no "/" and no NUL.
  static bool isPlainFileName(std::string_view name);

 private:
  std::filesystem::path path_;
};

}  // namespace orvella
