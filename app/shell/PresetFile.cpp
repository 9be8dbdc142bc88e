#include "app/shell/PresetFile.h"

#include <QSaveFile>

#include <cstdlib>
#include <fstream>
#include <iterator>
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
  return fs::path(home && *home ? home : ".") / ".local" / "share";
}

fs::path fileIn(const fs::path& applicationSupport) {
  const fs::path folder = applicationSupport / kFolderName;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder / kFileName;
}

std::optional<std::string> readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

fs::path PresetFile::standardLocation() { return fileIn(applicationSupportFolder()); }

PresetFile::Location PresetFile::locationIn(fs::path applicationSupport) {
  return [folder = std::move(applicationSupport)] { return fileIn(folder); };
}

PresetFile::PresetFile(Location location) : location_(std::move(location)) {}

std::optional<PresetLibrary> PresetFile::load() {
  const fs::path file = location_();
  std::error_code ec;
  const bool exists = fs::exists(file, ec);
  if (!exists && !ec) return std::nullopt;
  std::optional<std::string> bytes = readWhole(file);
  std::optional<PresetLibrary> library = bytes ? json::decode<PresetLibrary>(*bytes) : std::nullopt;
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
    if (!setAsideUnreadableFile(file)) return false;
    keepUnreadableFile_ = false;
  }
  QSaveFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (out.write(text->data(), static_cast<qint64>(text->size())) != static_cast<qint64>(text->size())) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

bool PresetFile::setAsideUnreadableFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return true;  // gone meanwhile: nothing left to keep
  const fs::path folder = file.parent_path();
  for (int n = 1; n < 1000; ++n) {
    const fs::path aside =
        folder / (n == 1 ? std::string("presets.unreadable.json") : "presets.unreadable-" + std::to_string(n) + ".json");
    if (fs::exists(aside, ec) || ec) continue;
    fs::rename(file, aside, ec);
    return !ec;
  }
  return false;
}

}  // namespace orvella
