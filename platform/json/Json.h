#pragma once
// The application's one JSON layer, with the rules of the settings' JSON forms:
//  - a required key that is missing, null or of another type fails the decode;
//  - an optional key that is missing or null takes its default, and of another type fails;
//  - a number is never a Boolean and a Boolean never a number;
//  - encoding a NaN or an infinity fails instead of writing null.
// Types provide `static T fromJson(const json::Value&)` (throwing DecodeError) and
// `json::Value toJson() const`; decode<T>() and encode() turn failures into none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvella::json {

using Value = nlohmann::ordered_json;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value must be an object (else DecodeError).
const Value& requireObject(const Value& v);

double requiredDouble(const Value& object, std::string_view key);
bool requiredBool(const Value& object, std::string_view key);
std::int64_t requiredInt(const Value& object, std::string_view key);
std::string requiredString(const Value& object, std::string_view key);
const Value& requiredArray(const Value& object, std::string_view key);
const Value& requiredObject(const Value& object, std::string_view key);

std::optional<double> optionalDouble(const Value& object, std::string_view key);
std::optional<bool> optionalBool(const Value& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Value& object, std::string_view key);
std::optional<std::string> optionalString(const Value& object, std::string_view key);

// Element readers for arrays of plain values. An integer reader refuses what a 64-bit signed
// integer cannot hold instead of wrapping it.
double asDouble(const Value& v);
std::int64_t asInt(const Value& v);
std::string asString(const Value& v);

// Documents nested deeper than this are refused before any value is built: building, copying and
// destroying a value recurse once per level.
inline constexpr std::size_t kMaxDepth = 64;

// True when no array or object in `text` opens deeper than maxDepth (strings are skipped).
bool nestingWithin(std::string_view text, std::size_t maxDepth = kMaxDepth);

// None for text that is not one JSON value, is nested deeper than kMaxDepth, or holds a number
// out of the double range.
std::optional<Value> parse(std::string_view text);
// Compact text; none when the value holds a non-finite number.
std::optional<std::string> encode(const Value& value);
// Indented text for files a person may open.
std::optional<std::string> encodePretty(const Value& value);

template <class T>
std::optional<T> decode(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::nullopt;
  try {
    return T::fromJson(*v);
  } catch (const DecodeError&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

template <class T>
std::optional<std::string> encodeValue(const T& value) {
  return encode(value.toJson());
}

}  // namespace orvella::json
