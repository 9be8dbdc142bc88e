#include "platform/audioserver/DriverBundle.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/files/FileAccess.h"

namespace orvella::audioserver {

namespace {

// A driver's manifest is a few kilobytes.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

using PlistPtr = std::unique_ptr<void, decltype(&plist_free)>;

std::optional<std::string> stringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::optional<std::string>(std::string(text, length)) : std::nullopt;
}

// Calls f(key, value) for every entry of a dictionary node.
template <class F>
void forEachEntry(plist_t dict, F f) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    std::string k(key);
    std::free(key);
    f(k, value);
  }
  std::free(it);
}

}  // namespace

std::vector<std::filesystem::path> DriverBundle::findBundles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> bundles;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".driver" && it->is_directory(ec)) bundles.push_back(it->path());
  }
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

std::optional<DriverBundle> DriverBundle::open(const std::filesystem::path& bundle, std::string& error) {
  const files::FileRead read = files::readFile(bundle / "Contents" / "Info.plist", kMaxInfoPlistBytes);
  if (read.outcome == files::ReadOutcome::missing) {
    error = "no Contents/Info.plist";
    return std::nullopt;
  }
  if (read.outcome != files::ReadOutcome::read) {
    error = "Contents/Info.plist cannot be read: " + read.error.message();
    return std::nullopt;
  }
  const std::string& data = read.bytes;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
  PlistPtr owner(root, &plist_free);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    error = "Info.plist is not a property-list dictionary";
    return std::nullopt;
  }

  DriverBundle result;
  result.path_ = bundle;
  const auto executable = stringValue(plist_dict_get_item(root, "CFBundleExecutable"));
  if (!executable || executable->empty() || executable->find('/') != std::string::npos) {
    error = "Info.plist names no CFBundleExecutable";
    return std::nullopt;
  }
  result.executable_ = bundle / "Contents" / "MacOS" / *executable;
  result.identifier_ = stringValue(plist_dict_get_item(root, "CFBundleIdentifier")).value_or("");
  result.shortVersion_ = stringValue(plist_dict_get_item(root, "CFBundleShortVersionString")).value_or("");

  forEachEntry(plist_dict_get_item(root, "CFPlugInFactories"), [&](const std::string& key, plist_t value) {
    Factory f{};
    const auto function = stringValue(value);
    if (function && hal::parsePlugInUUID(key.c_str(), f.uuid)) {
      f.function = *function;
      result.factories_.push_back(std::move(f));
    }
  });
  forEachEntry(plist_dict_get_item(root, "CFPlugInTypes"), [&](const std::string& key, plist_t value) {
    TypeEntry entry{};
    if (!hal::parsePlugInUUID(key.c_str(), entry.type) || plist_get_node_type(value) != PLIST_ARRAY) return;
    for (std::uint32_t i = 0; i < plist_array_get_size(value); ++i) {
      hal::PlugInUUID factory{};
      const auto text = stringValue(plist_array_get_item(value, i));
      if (text && hal::parsePlugInUUID(text->c_str(), factory)) entry.factories.push_back(factory);
    }
    result.types_.push_back(std::move(entry));
  });
  return result;
}

std::vector<std::string> DriverBundle::factoryFunctions(const hal::PlugInUUID& type) const {
  std::vector<std::string> functions;
  for (const auto& entry : types_) {
    if (!(entry.type == type)) continue;
    for (const auto& uuid : entry.factories) {
      auto it = std::find_if(factories_.begin(), factories_.end(), [&](const Factory& f) { return f.uuid == uuid; });
      if (it != factories_.end()) functions.push_back(it->function);
    }
  }
  return functions;
}

}  // namespace orvella::audioserver
