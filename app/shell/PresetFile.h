#pragma once
// The preset file, "presets.json" in the application's support folder "Orvella". On Linux the
// application-support folder is $XDG_DATA_HOME (~/.local/share when that is unset or not an
// absolute path), so the file is ~/.local/share/Orvella/presets.json.
//
// Written whole and atomically (a temporary file beside it, every step checked, then renamed into
// place), pretty-printed with every object's keys in ascending order; a write that fails at any
// step (a full disk) leaves the previous file as it was and reports false. Read strictly: any
// violation anywhere in the document makes the whole file unreadable, and so does a read error, a
// folder in its place, a file over 4 MiB or nesting deeper than the JSON layer takes. No failure
// is reported or logged; callers keep what they have.
//
// A file that exists but cannot be read or decoded is not thrown away: the first write after such
// a load first moves it aside as "presets.unreadable.json" (numbered when that name is taken), and
// when it cannot be moved aside nothing is written, so hand-edited presets are never lost.
//
// Main thread (the store's thread); nothing locks the file.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/shell/PresetLibrary.h"
#include "platform/files/FileAccess.h"

namespace orvella {

class PresetFile {
 public:
  // Computes the file's path, creating its folder (errors ignored); called anew for every use.
  using Location = std::function<std::filesystem::path()>;

  // $XDG_DATA_HOME/Orvella/presets.json, as above.
  static std::filesystem::path standardLocation();
  // <applicationSupport>/Orvella/presets.json.
  static Location locationIn(std::filesystem::path applicationSupport);

  static constexpr std::size_t kMaxFileBytes = 4 << 20;

  explicit PresetFile(Location location = &standardLocation, files::WriteCalls calls = files::WriteCalls::system());

  // The decoded document; none when it is missing, unreadable or does not decode.
  std::optional<PresetLibrary> load();
  // Replaces the file with `library`; false when encoding or writing failed (the old file stays).
  bool write(const PresetLibrary& library);

  // The document as written: sorted keys, indented.
  static std::optional<std::string> encode(const PresetLibrary& library);

 private:
  Location location_;
  files::WriteCalls calls_;
  bool keepUnreadableFile_ = false;
};

}  // namespace orvella
