#pragma once
// The user-settings store: typed values by key, as the engines read and write their settings.
// Getters follow the usual defaults-store conventions: a missing key reads as false, 0, or none;
// numbers and Booleans convert into one another; data and strings only read as themselves.
// Thread-safe; the application uses a file-backed store, tests an in-memory one. A set or remove
// changes memory at once (every reader sees it); a file-backed store writes the file later, off
// the calling thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/files/FileAccess.h"

namespace orvella {

using Bytes = std::vector<std::uint8_t>;

class DefaultsStore {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string, Bytes>;

  virtual ~DefaultsStore() = default;

  // The process-wide store: an in-memory one until the application installs its file store.
  static DefaultsStore& standard();
  static void setStandard(std::shared_ptr<DefaultsStore> store);

  bool contains(std::string_view key) const;
  std::optional<Value> value(std::string_view key) const;

  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<Bytes> dataForKey(std::string_view key) const;

  void set(std::string_view key, Value value);
  void setBool(std::string_view key, bool v) { set(key, Value(v)); }
  void setInteger(std::string_view key, std::int64_t v) { set(key, Value(v)); }
  void setDouble(std::string_view key, double v) { set(key, Value(v)); }
  void setString(std::string_view key, std::string v) { set(key, Value(std::move(v))); }
  void setData(std::string_view key, Bytes v) { set(key, Value(std::move(v))); }
  void remove(std::string_view key);

  // Writes every change not yet on disk, on the calling thread; false when that write failed (the
  // change stays pending). The program calls it when it quits.
  virtual bool flush() { return true; }

 protected:
  using Map = std::map<std::string, Value, std::less<>>;
  DefaultsStore() = default;
  // Called under the store's lock after every set or remove of `key`, with the full contents.
  // Runs on the caller's thread (the main thread for a slider), so it must be cheap.
  virtual void didChange(const Map& /*values*/, std::string_view /*key*/) {}

  mutable std::mutex mutex_;
  Map values_;
};

class MemoryDefaults final : public DefaultsStore {};

// Keeps the values in a JSON file. Changes are gathered and written together on a utility queue
// a short while after the first of them (a slider drag makes a few writes a second), and at
// flush() and destruction; each write replaces the file atomically and checks every step, so a
// failed write leaves the previous file as it was.
//
// Reading never costs a setting: a file that cannot be read or parsed (a typo, a folder in its
// place, over 4 MiB, nested too deep) starts an empty store and is moved aside as
// "defaults.unreadable.json" before the first write; an entry whose value would not read back as
// stored (an unknown kind, a wrong type, an integer out of range) is left out of the store and
// written back untouched until its key is set or removed.
class FileDefaults final : public DefaultsStore {
 public:
  static constexpr std::size_t kMaxFileBytes = 4 << 20;
  // How long changes gather before they are written.
  static constexpr double kWriteDelaySeconds = 0.25;

  explicit FileDefaults(std::filesystem::path file, files::WriteCalls calls = files::WriteCalls::system());
  ~FileDefaults() override;
  // $XDG_CONFIG_HOME/orvella/defaults.json (or ~/.config/...).
  static std::filesystem::path defaultLocation();
  const std::filesystem::path& file() const { return file_; }

  bool flush() override;

 protected:
  void didChange(const Map& values, std::string_view key) override;

 private:
  struct Writer;
  std::filesystem::path file_;
  // Shared with the queued write, which holds it weakly and does nothing once the store is gone.
  std::shared_ptr<Writer> writer_;
};

// The process's launch arguments ("--audio-selftest", "--click-debug", "--video-selftest").
class LaunchArguments {
 public:
  static void set(int argc, const char* const* argv);
  static void set(std::vector<std::string> arguments);
  static std::vector<std::string> all();
  static bool contains(std::string_view argument);
};

}  // namespace orvella
