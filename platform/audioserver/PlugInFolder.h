#pragma once
// Test support: a temporary plug-in folder holding copies of the given driver bundles, removed
// with the object; a bundle's version rewritten. Tests only.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace orvella::audioserver {

// Rewrites a bundle's marketing version ("CFBundleShortVersionString"): the same driver, updated.
inline void setShortVersion(const std::filesystem::path& bundle, const std::string& version) {
  const std::filesystem::path plist = bundle / "Contents" / "Info.plist";
  std::ifstream in(plist);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string key = "<key>CFBundleShortVersionString</key><string>";
  const auto start = text.find(key) + key.size();
  text.replace(start, text.find("</string>", start) - start, version);
  std::ofstream(plist, std::ios::trunc) << text;
}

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
