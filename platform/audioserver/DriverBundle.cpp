/*
 * Finds plug-in bundle folders and reads each bundle's Info.plist into a plain value holding its
 * executable path, identifier, version, factory table and type table. open parses the plist
 * through PropertyList and keeps only the entries whose UUIDs parse. factoryFunctions then joins
 * the two tables, turning a type's factory UUIDs into function names.
 */
#include "platform/audioserver/DriverBundle.h"

#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyList.h"
#include "platform/files/FileAccess.h"

namespace orvella::audioserver {

namespace {

const std::string* stringValue(const PropertyList* value) { return value ? value->asString() : nullptr; }

}  // namespace

std::vector<std::filesystem::path> DriverBundle::findBundles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> bundles;
  std::error_code ec;
  // Iterating with an error code means a missing or unreadable folder, or a failure part-way
  // through, ends the loop quietly with what was found so far instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".driver" && it->is_directory(ec)) bundles.push_back(it->path());
  }
  // Sorting by path gives a load order that does not depend on directory order.
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

std::optional<DriverBundle> DriverBundle::open(const std::filesystem::path& bundle, std::string& error) {
  // The read is capped at PropertyList::kMaxBytes, and a missing file gets a different message
  // from an unreadable one.
  const files::FileRead read = files::readFile(bundle / "Contents" / "Info.plist", PropertyList::kMaxBytes);
  if (read.outcome == files::ReadOutcome::missing) {
    error = "no Contents/Info.plist";
    return std::nullopt;
  }
  if (read.outcome != files::ReadOutcome::read) {
    error = "unreadable bundle: Contents/Info.plist cannot be read: " + read.error.message();
    return std::nullopt;
  }
  const std::optional<PropertyList> info = PropertyList::parse(read.bytes);
  if (!info || !info->asDictionary()) {
    error = "unreadable bundle: Info.plist is not a property-list dictionary";
    return std::nullopt;
  }

  DriverBundle result;
  result.path_ = bundle;
  const std::string* executable = stringValue(info->find("CFBundleExecutable"));
  // The name must pass Bundle::isPlainFileName before it is joined under Contents/MacOS; a missing
  // or non-string value fails the whole bundle.
  if (!executable || !Bundle::isPlainFileName(*executable)) {
    error = "Info.plist names no CFBundleExecutable";
    return std::nullopt;
  }
  result.executable_ = bundle / "Contents" / "MacOS" / *executable;
  // Identifier and version are optional and stay empty when they are absent or are not strings.
  if (const std::string* identifier = stringValue(info->find("CFBundleIdentifier"))) result.identifier_ = *identifier;
  if (const std::string* version = stringValue(info->find("CFBundleShortVersionString"))) result.shortVersion_ = *version;

  if (const auto* factories = info->find("CFPlugInFactories"); factories && factories->asDictionary()) {
    for (const auto& [key, value] : *factories->asDictionary()) {
      Factory f{};
      const std::string* function = stringValue(&value);
      // A factory whose key is not a UUID or whose value is not a string is skipped without an
      // error.
      if (function && hal::parsePlugInUUID(key.c_str(), f.uuid)) {
        f.function = *function;
        result.factories_.push_back(std::move(f));
      }
    }
  }
  if (const auto* types = info->find("CFPlugInTypes"); types && types->asDictionary()) {
    for (const auto& [key, value] : *types->asDictionary()) {
      TypeEntry entry{};
      // A type with a bad UUID or a non-array value is skipped; inside it, items that are not UUID
      // strings are dropped, so a type can keep an empty factory list.
      if (!hal::parsePlugInUUID(key.c_str(), entry.type) || !value.asArray()) continue;
      for (const auto& item : *value.asArray()) {
        hal::PlugInUUID factory{};
        const std::string* text = item.asString();
        if (text && hal::parsePlugInUUID(text->c_str(), factory)) entry.factories.push_back(factory);
      }
      result.types_.push_back(std::move(entry));
    }
  }
  return result;
}

std::vector<std::string> DriverBundle::factoryFunctions(const hal::PlugInUUID& type) const {
  std::vector<std::string> functions;
  for (const auto& entry : types_) {
    if (!(entry.type == type)) continue;
    for (const auto& uuid : entry.factories) {
      // A factory UUID listed under a type but absent from CFPlugInFactories contributes nothing,
      // and a factory listed twice yields its function twice.
      auto it = std::find_if(factories_.begin(), factories_.end(), [&](const Factory& f) { return f.uuid == uuid; });
      if (it != factories_.end()) functions.push_back(it->function);
    }
  }
  return functions;
}

}  // namespace orvella::audioserver
