#pragma once
// Reads property lists (a bundle's Info.plist, XML or binary) through libplist into plain values:
// dictionaries, arrays, strings, integers, reals and Booleans. Input is bounded in size, depth and
// (for binary lists, whose objects may be shared) expanded size, and anything malformed, a string
// or key holding a NUL character, or other kinds of value, gives no value rather than a partial
// one: the input is checked before libplist, which asserts and recurses, sees it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvella {

class PropertyList {
 public:
  using Dictionary = std::vector<std::pair<std::string, PropertyList>>;
  using Array = std::vector<PropertyList>;

  PropertyList() = default;
  static PropertyList string(std::string s);
  static PropertyList integer(std::int64_t v);
  static PropertyList real(double v);
  static PropertyList boolean(bool v);
  static PropertyList dictionary(Dictionary d);
  static PropertyList array(Array a);

  static std::optional<PropertyList> parse(std::string_view bytes);
  // Whether `bytes` pass the checks parse() makes before libplist sees them (size, nesting,
  // expanded size, references, NUL characters); libplist still refuses some that do.
  static bool passesInputChecks(std::string_view bytes);
  // None also for a file that cannot be read (a folder, a read error) or is over kMaxBytes.
  static std::optional<PropertyList> read(const std::filesystem::path& file);

  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
  const double* asReal() const { return std::get_if<double>(&value_); }
  const bool* asBoolean() const { return std::get_if<bool>(&value_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }
  const Array* asArray() const { return std::get_if<Array>(&value_); }
  // The value under `key` of a dictionary; null for other kinds or a missing key.
  const PropertyList* find(std::string_view key) const;

  static constexpr std::size_t kMaxBytes = 1 << 20;
  static constexpr int kMaxDepth = 32;

 private:
  std::variant<std::monostate, std::string, std::int64_t, double, bool, Dictionary, Array> value_;
};

}  // namespace orvella
