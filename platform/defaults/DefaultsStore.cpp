/*
 * Keeps typed defaults (Booleans, integers, doubles, strings, bytes) in a map under a mutex, with
 * lenient getters that convert between the kinds and give zero, false or none when nothing fits. A
 * process-wide standard store, first a MemoryDefaults, can be swapped through setStandard.
 * FileDefaults loads a JSON file once when constructed and, on every set or remove, hands its
 * Writer a copy of the map and schedules one delayed write on a utility queue; flush and the
 * destructor write at once. Entries that do not read back are kept and written back untouched, and
 * an unreadable file is moved aside before the first write replaces it. LaunchArguments holds the
 * program arguments behind a mutex of their own.
 */
#include "platform/defaults/DefaultsStore.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json/Json.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

std::mutex gStandardMutex;
std::shared_ptr<DefaultsStore>& standardSlot() {
  // Allocated on first use and never freed, so the slot outlives static destructors that might
  // still call standard().
  static auto* slot = new std::shared_ptr<DefaultsStore>(std::make_shared<MemoryDefaults>());
  return *slot;
}

// strtod skips leading whitespace and stops at the first character it cannot use, so "0.5x" gives
// 0.5; text with no number at all, or out of range like "1e999", gives none.
std::optional<double> parseNumber(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || errno == ERANGE) return std::nullopt;
  return d;
}

// Truncates toward zero (−2.7 gives −2), clamps at ±2^63, where the cast would overflow, and maps
// NaN to 0.
std::int64_t saturatingInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

// The lock covers only reading the slot; callers get the store that was current at the time of the
// call.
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

// Strings count as true when they are one of the four spellings or parse as a non-zero number: "2"
// is true, while "no" and "0.0" are false. Byte data is false.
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

// to_chars writes the shortest text that reads back as the same double, so 0.5 gives "0.5";
// Booleans give "1" or "0", and byte data gives none.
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

// didChange runs while mutex_ is held, which sets the lock order: the store's lock, then the
// Writer's.
void DefaultsStore::set(std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  didChange(values_, key);
}

void DefaultsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  // Also when absent: the file may hold an entry under the key that did not read back.
  didChange(values_, key);
}

// File form: {"key": {"bool": true}} / {"int": 3} / {"double": 0.5} / {"string": "x"} / {"data": [1,2]}.
// Typed entries keep integers and doubles apart and give data a form of its own. The document is
// a plain (key-sorted) JSON object, written indented.
namespace {

using Json = nlohmann::json;

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The entry's value when it reads back exactly as it is stored; none otherwise.
std::optional<DefaultsStore::Value> readEntry(const Json& entry) {
  using Value = DefaultsStore::Value;
  if (!entry.is_object() || entry.size() != 1) return std::nullopt;
  const std::string& kind = entry.begin().key();
  const Json& v = entry.begin().value();
  if (kind == "bool" && v.is_boolean()) return Value(v.get<bool>());
  // The JSON library stores non-negative integers as unsigned, so a value above the int64 maximum,
  // such as 9223372036854775808, cannot be held and is refused.
  if (kind == "int" && v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return Value(static_cast<std::int64_t>(u));
  }
  if (kind == "int" && v.is_number_integer()) return Value(v.get<std::int64_t>());
  if (kind == "double" && v.is_number_float()) return Value(v.get<double>());
  // A double written as a whole number, such as {"double": 3}, reads as 3.0. 2^53 + 1 rounds to a
  // different double and is refused. The bound keeps the cast back to uint64 defined, since 2^64
  // itself does not fit.
  if (kind == "double" && v.is_number_unsigned()) {
    // A whole number only when a double holds it exactly.
    const auto u = v.get<std::uint64_t>();
    const auto d = static_cast<double>(u);
    if (d < kTwoTo64 && static_cast<std::uint64_t>(d) == u) return Value(d);
    return std::nullopt;
  }
  if (kind == "double" && v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    const auto d = static_cast<double>(i);
    if (d >= -kTwoTo63 && d < kTwoTo63 && static_cast<std::int64_t>(d) == i) return Value(d);
    return std::nullopt;
  }
  if (kind == "string" && v.is_string()) return Value(v.get<std::string>());
  // Each element must be an unsigned whole number from 0 to 255; one bad element refuses the whole
  // entry.
  if (kind == "data" && v.is_array()) {
    Bytes bytes;
    bytes.reserve(v.size());
    for (const auto& b : v) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return Value(std::move(bytes));
  }
  return std::nullopt;
}

// JSON cannot hold NaN or infinity, so non-finite doubles are stored as 0.0.
Json entryJson(const DefaultsStore::Value& value) {
  Json entry;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) entry["bool"] = x;
        else if constexpr (std::is_same_v<T, std::int64_t>) entry["int"] = x;
        else if constexpr (std::is_same_v<T, double>) entry["double"] = std::isfinite(x) ? x : 0.0;
        else if constexpr (std::is_same_v<T, std::string>) entry["string"] = x;
        else entry["data"] = x;
      },
      value);
  return entry;
}

}  // namespace

// Shared between the store and each scheduled write; the task holds only a weak pointer, so a
// write that runs after the store is gone does nothing.
struct FileDefaults::Writer {
  std::filesystem::path file;
  files::WriteCalls calls;

  std::mutex writing;  // one write at a time; taken before `mutex`
  std::mutex mutex;    // guards what follows; taken after the store's lock
  Map values;          // the store's contents at its last change
  std::map<std::string, Json, std::less<>> kept;  // entries that did not read back, written back as they were
  std::uint64_t changes = 0;
  std::uint64_t written = 0;
  bool scheduled = false;
  bool unreadableFileInPlace = false;

  // Copies the state under `mutex`, then builds and writes the text outside it, so changes can go
  // on during the file work. Returns true at once when the last write already covers every change.
  // The version taken here is recorded only after success, so changes made during the write leave
  // written < changes and a later write picks them up.
  bool write() {
    std::lock_guard serial(writing);
    Map snapshot;
    Json doc = Json::object();
    std::uint64_t version = 0;
    bool setAside = false;
    {
      std::lock_guard lock(mutex);
      if (written == changes) return true;
      snapshot = values;
      // Kept entries go in first; a store value under the same key replaces them, although
      // didChange already drops a kept entry once its key changes.
      for (const auto& [key, entry] : kept) doc[key] = entry;
      version = changes;
      setAside = unreadableFileInPlace;
    }
    for (const auto& [key, value] : snapshot) doc[key] = entryJson(value);
    // Indented by two spaces; invalid UTF-8 in strings is replaced instead of throwing.
    std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');

    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // The unreadable file is moved aside before it is replaced; if the move fails nothing is
    // written, and the flag stays set for the next try.
    if (setAside) {
      if (files::moveAside(file, "defaults.unreadable")) return false;
      std::lock_guard lock(mutex);
      unreadableFileInPlace = false;
    }
    // A truthy result from replaceFile counts as failure; `written` then stays behind and a later
    // change, flush or the destructor writes again.
    if (files::replaceFile(file, text, 0600, calls)) return false;
    std::lock_guard lock(mutex);
    written = version;
    return true;
  }
};

FileDefaults::FileDefaults(std::filesystem::path file, files::WriteCalls calls)
    : file_(std::move(file)), writer_(std::make_shared<Writer>()) {
  writer_->file = file_;
  writer_->calls = calls;
  const files::FileRead read = files::readFile(file_, kMaxFileBytes);
  // A missing file starts an empty store and is not treated as unreadable.
  if (read.outcome == files::ReadOutcome::missing) return;
  Json doc;
  // Read errors, nesting past json::nestingWithin, or text that does not parse (with exceptions
  // off the result is not an object) mark the file unreadable, so it is moved aside at the first
  // write.
  if (read.outcome == files::ReadOutcome::read && json::nestingWithin(read.bytes)) {
    doc = Json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
  }
  if (!doc.is_object()) {
    writer_->unreadableFileInPlace = true;
    return;
  }
  for (auto& [key, entry] : doc.items()) {
    if (auto v = readEntry(entry)) {
      values_.insert_or_assign(key, std::move(*v));
    } else {
      writer_->kept.insert_or_assign(key, std::move(entry));
    }
  }
  // Seeds the Writer's copy, so the first write keeps every loaded value.
  writer_->values = values_;
}

FileDefaults::~FileDefaults() { flush(); }

// Uses XDG_CONFIG_HOME when it is set and not empty, otherwise HOME/.config, and /tmp/.config when
// HOME is unset.
std::filesystem::path FileDefaults::defaultLocation() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "orvella" / "defaults.json";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".config" / "orvella" / "defaults.json";
}

bool FileDefaults::flush() { return writer_->write(); }

// Runs under the store's lock with the full map, so the Writer always holds a whole, consistent
// copy. A set or remove of a key drops any kept raw entry under it. Changes are merged: only one
// write is pending at a time, and the task clears `scheduled` before writing, so a change made
// during that write schedules another.
void FileDefaults::didChange(const Map& values, std::string_view key) {
  std::lock_guard lock(writer_->mutex);
  writer_->values = values;
  if (auto it = writer_->kept.find(key); it != writer_->kept.end()) writer_->kept.erase(it);
  ++writer_->changes;
  if (writer_->scheduled) return;
  writer_->scheduled = true;
  rt::DispatchQueue::global(rt::QoS::utility)
      .asyncAfter(rt::seconds(kWriteDelaySeconds), [weak = std::weak_ptr<Writer>(writer_)] {
        auto writer = weak.lock();
        if (!writer) return;
        {
          std::lock_guard lock(writer->mutex);
          writer->scheduled = false;
        }
        writer->write();
      });
}

namespace {
std::mutex gArgumentsMutex;
// Never freed, like the standard store's slot; all() returns a copy taken under the lock.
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
