#pragma once
// Test support: a temporary plug-in folder holding copies of the given driver bundles, removed
// with the object. Tests only.
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace orvella::audioserver {

class PlugInFolder {
 public:
  explicit PlugInFolder(std::initializer_list<std::filesystem::path> bundles = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-plugins-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    for (const auto& bundle : bundles) add(bundle);
  }
  ~PlugInFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PlugInFolder(const PlugInFolder&) = delete;
  PlugInFolder& operator=(const PlugInFolder&) = delete;

  // Copies a bundle in, replacing one of the same name (an update).
  void add(const std::filesystem::path& bundle, const std::string& name = {}) {
    const auto target = path_ / (name.empty() ? bundle.filename().string() : name);
    std::filesystem::remove_all(target);
    std::filesystem::copy(bundle, target, std::filesystem::copy_options::recursive);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvella::audioserver
