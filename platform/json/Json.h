#pragma once
// The application's one JSON layer, with the rules of the settings' JSON forms:
//  - a required key that is missing, null or of another type fails the decode;
//  - an optional key that is missing or null takes its default, and of another type fails;
//  - a number is never a Boolean and a Boolean never a number;
//  - encoding a NaN or an infinity fails instead of writing null.
// Types provide `static T fromJson(const json::Value&)` (throwing DecodeError) and
// `json::Value toJson() const`; decode<T>() and encode() turn failures into none.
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

// Element readers for arrays of plain values.
double asDouble(const Value& v);
std::int64_t asInt(const Value& v);
std::string asString(const Value& v);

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
  }
}

template <class T>
std::optional<std::string> encodeValue(const T& value) {
  return encode(value.toJson());
}

}  // namespace orvella::json
