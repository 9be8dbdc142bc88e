#include "platform/defaults/DefaultsStore.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace orvella {
namespace {

std::mutex gStandardMutex;
std::shared_ptr<DefaultsStore>& standardSlot() {
  static auto* slot = new std::shared_ptr<DefaultsStore>(std::make_shared<MemoryDefaults>());
  return *slot;
}

std::optional<double> parseNumber(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || errno == ERANGE) return std::nullopt;
  return d;
}

std::int64_t saturatingInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

DefaultsStore& DefaultsStore::standard() {
  std::lock_guard lock(gStandardMutex);
  return *standardSlot();
}

void DefaultsStore::setStandard(std::shared_ptr<DefaultsStore> store) {
  std::lock_guard lock(gStandardMutex);
  standardSlot() = std::move(store);
}

bool DefaultsStore::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_.find(key) != values_.end();
}

std::optional<DefaultsStore::Value> DefaultsStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool DefaultsStore::boolForKey(std::string_view key) const {
  auto v = value(key);
  if (!v) return false;
  if (auto* b = std::get_if<bool>(&*v)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
  if (auto* d = std::get_if<double>(&*v)) return *d != 0;
  if (auto* s = std::get_if<std::string>(&*v)) {
    if (*s == "YES" || *s == "yes" || *s == "true" || *s == "TRUE") return true;
    auto n = parseNumber(*s);
    return n && *n != 0;
  }
  return false;
}

std::int64_t DefaultsStore::integerForKey(std::string_view key) const {
  auto v = value(key);
  if (!v) return 0;
  if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
  if (auto* d = std::get_if<double>(&*v)) return saturatingInt(*d);
  if (auto* s = std::get_if<std::string>(&*v)) {
    auto n = parseNumber(*s);
    return n ? saturatingInt(*n) : 0;
  }
  return 0;
}

double DefaultsStore::doubleForKey(std::string_view key) const {
  auto v = value(key);
  if (!v) return 0;
  if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&*v)) return *d;
  if (auto* s = std::get_if<std::string>(&*v)) return parseNumber(*s).value_or(0);
  return 0;
}

std::optional<std::string> DefaultsStore::stringForKey(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&*v)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  if (auto* b = std::get_if<bool>(&*v)) return std::string(*b ? "1" : "0");
  return std::nullopt;
}

std::optional<Bytes> DefaultsStore::dataForKey(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (auto* d = std::get_if<Bytes>(&*v)) return *d;
  return std::nullopt;
}

void DefaultsStore::set(std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  persist(values_);
}

void DefaultsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  persist(values_);
}

// File form: {"key": {"bool": true}} / {"int": 3} / {"double": 0.5} / {"string": "x"} / {"data": [1,2]}.
// Typed entries keep integers and doubles apart and give data a form of its own.
FileDefaults::FileDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return;
  for (auto& [key, entry] : doc.items()) {
    if (!entry.is_object() || entry.size() != 1) continue;
    const std::string type = entry.begin().key();
    const nlohmann::json& v = entry.begin().value();
    if (type == "bool" && v.is_boolean()) {
      values_.emplace(key, Value(v.get<bool>()));
    } else if (type == "int" && v.is_number_integer()) {
      values_.emplace(key, Value(v.get<std::int64_t>()));
    } else if (type == "double" && v.is_number()) {
      values_.emplace(key, Value(v.get<double>()));
    } else if (type == "string" && v.is_string()) {
      values_.emplace(key, Value(v.get<std::string>()));
    } else if (type == "data" && v.is_array()) {
      Bytes bytes;
      for (auto& b : v) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) { bytes.clear(); break; }
        bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
      }
      values_.emplace(key, Value(std::move(bytes)));
    }
  }
}

std::filesystem::path FileDefaults::defaultLocation() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "orvella" / "defaults.json";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".config" / "orvella" / "defaults.json";
}

void FileDefaults::persist(const std::map<std::string, Value, std::less<>>& values) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, v] : values) {
    nlohmann::json entry;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, bool>) entry["bool"] = x;
          else if constexpr (std::is_same_v<T, std::int64_t>) entry["int"] = x;
          else if constexpr (std::is_same_v<T, double>) entry["double"] = std::isfinite(x) ? x : 0.0;
          else if constexpr (std::is_same_v<T, std::string>) entry["string"] = x;
          else entry["data"] = x;
        },
        v);
    doc[key] = std::move(entry);
  }
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');

  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::path temp = file_;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  // A failed write leaves the previous file in place.
  if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) ::unlink(temp.c_str());
}

namespace {
std::mutex gArgumentsMutex;
std::vector<std::string>& argumentsSlot() {
  static auto* args = new std::vector<std::string>;
  return *args;
}
}  // namespace

void LaunchArguments::set(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  set(std::move(args));
}

void LaunchArguments::set(std::vector<std::string> arguments) {
  std::lock_guard lock(gArgumentsMutex);
  argumentsSlot() = std::move(arguments);
}

std::vector<std::string> LaunchArguments::all() {
  std::lock_guard lock(gArgumentsMutex);
  return argumentsSlot();
}

bool LaunchArguments::contains(std::string_view argument) {
  std::lock_guard lock(gArgumentsMutex);
  for (const auto& a : argumentsSlot()) {
    if (a == argument) return true;
  }
  return false;
}

}  // namespace orvella
