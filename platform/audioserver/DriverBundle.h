#pragma once
// A plug-in bundle on disk: "<Name>.driver/Contents/Info.plist" naming the executable
// ("CFBundleExecutable", in "Contents/MacOS/") and its factories ("CFPlugInFactories": factory
// UUID -> function name; "CFPlugInTypes": type UUID -> factory UUIDs). Read once; plain value.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/audioserver/AudioServerPlugIn.h"

namespace orvella::audioserver {

class DriverBundle {
 public:
  // The bundles ("*.driver" folders) directly inside `folder`, by name; none when it is missing.
  static std::vector<std::filesystem::path> findBundles(const std::filesystem::path& folder);

  // Reads the bundle's Info.plist. On failure returns none and says why in `error`.
  static std::optional<DriverBundle> open(const std::filesystem::path& bundle, std::string& error);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& executablePath() const { return executable_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& shortVersion() const { return shortVersion_; }
  // The names of the factory functions registered for `type`, in the order the plist gives.
  std::vector<std::string> factoryFunctions(const hal::PlugInUUID& type) const;

 private:
  struct Factory {
    hal::PlugInUUID uuid;
    std::string function;
  };
  struct TypeEntry {
    hal::PlugInUUID type;
    std::vector<hal::PlugInUUID> factories;
  };

  std::filesystem::path path_;
  std::filesystem::path executable_;
  std::string identifier_;
  std::string shortVersion_;
  std::vector<Factory> factories_;
  std::vector<TypeEntry> types_;
};

}  // namespace orvella::audioserver
