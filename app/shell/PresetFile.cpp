/*
 * Reads and writes the preset library as one JSON file whose path comes from a Location callback,
 * evaluated anew on each load and write. load() records in keepUnreadableFile_ whether an existing
 * file failed to read or decode. write() encodes first, then moves a flagged file aside, then
 * replaces the file, so calling load before write decides whether a damaged file is kept.
 */
#include "app/shell/PresetFile.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/shell/PresetJson.h"

namespace orvella {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "Orvella";
constexpr const char* kFileName = "presets.json";

fs::path applicationSupportFolder() {
  // The XDG base-directory rules: a relative XDG_DATA_HOME is invalid and ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && fs::path(data).is_absolute()) return data;
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the data folder falls back to ./.local/share under the working
  // directory.
  return fs::path(home && *home ? home : ".") / ".local" / "share";
}

fs::path fileIn(const fs::path& applicationSupport) {
  const fs::path folder = applicationSupport / kFolderName;
  std::error_code ignored;
  // Errors are ignored; an unusable folder shows up later as a failed read or write.
  fs::create_directories(folder, ignored);
  return folder / kFileName;
}

}  // namespace

fs::path PresetFile::standardLocation() { return fileIn(applicationSupportFolder()); }

PresetFile::Location PresetFile::locationIn(fs::path applicationSupport) {
  return [folder = std::move(applicationSupport)] { return fileIn(folder); };
}

PresetFile::PresetFile(Location location, files::WriteCalls calls) : location_(std::move(location)), calls_(calls) {}

std::optional<PresetLibrary> PresetFile::load() {
  const files::FileRead read = files::readFile(location_(), kMaxFileBytes);
  if (read.outcome == files::ReadOutcome::missing) return std::nullopt;
  std::optional<PresetLibrary> library =
      read.outcome == files::ReadOutcome::read ? json::decode<PresetLibrary>(read.bytes) : std::nullopt;
  // The flag is set only here: any existing file that was not read and decoded sets it, a
  // successful decode clears it, and a missing file returns early and leaves it as it was.
  keepUnreadableFile_ = !library;
  return library;
}

std::optional<std::string> PresetFile::encode(const PresetLibrary& library) {
  return json::encodePretty(PresetJson::sortedKeys(library.toJson()));
}

bool PresetFile::write(const PresetLibrary& library) {
  std::optional<std::string> text = encode(library);
  if (!text) return false;
  const fs::path file = location_();
  if (keepUnreadableFile_) {
    // A truthy result means the move failed. Nothing is written and the flag stays set, so the
    // next write tries the move again.
    if (files::moveAside(file, "presets.unreadable")) return false;
    keepUnreadableFile_ = false;
  }
  // replaceFile's result is negated, so a falsy result from it is success.
  return !files::replaceFile(file, *text, 0666, calls_);
}

}  // namespace orvella
