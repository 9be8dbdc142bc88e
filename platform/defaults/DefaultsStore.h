#pragma once
// The user-settings store: typed values by key, as the engines read and write their settings.
// Getters follow the usual defaults-store conventions: a missing key reads as false, 0, or none;
// numbers and Booleans convert into one another; data and strings only read as themselves.
// Thread-safe; the application uses a file-backed store, tests an in-memory one.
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

 protected:
  DefaultsStore() = default;
  // Called under the store's lock after every change, with the full contents.
  virtual void persist(const std::map<std::string, Value, std::less<>>& /*values*/) {}

  mutable std::mutex mutex_;
  std::map<std::string, Value, std::less<>> values_;
};

class MemoryDefaults final : public DefaultsStore {};

// Keeps the values in a JSON file, replaced atomically (written beside it, then renamed) on every
// change. A file that is missing or unreadable starts an empty store; it is never deleted.
class FileDefaults final : public DefaultsStore {
 public:
  explicit FileDefaults(std::filesystem::path file);
  // $XDG_CONFIG_HOME/orvella/defaults.json (or ~/.config/...).
  static std::filesystem::path defaultLocation();
  const std::filesystem::path& file() const { return file_; }

 protected:
  void persist(const std::map<std::string, Value, std::less<>>& values) override;

 private:
  std::filesystem::path file_;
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
