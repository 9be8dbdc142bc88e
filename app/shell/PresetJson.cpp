/*
 * Converts preset values between Qt types and the JSON tree, and throws json::DecodeError on input
 * that breaks a rule. UUIDs are written as uppercase 8-4-4-4-12 strings and read back only in that
 * layout. Floats are stored as the double that prints like the float, and read back with a range
 * check. sortedKeys makes a recursive copy with every object's keys ordered.
 */
#include "app/shell/PresetJson.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace orvella::PresetJson {
namespace {

bool isCanonicalUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Positions 8, 13, 18 and 23 must be hyphens and the other 32 characters hex digits of either
    // case, so braces, missing hyphens and other layouts all fail.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

QUuid parseUUID(const json::Value& v, std::string_view key) {
  if (!v.is_string()) throw json::DecodeError(std::string(key) + ": expected a UUID string");
  const std::string& s = v.get_ref<const std::string&>();
  // QUuid alone would also take braces and other layouts; the file holds only the plain form.
  if (!isCanonicalUUID(s)) throw json::DecodeError(std::string(key) + ": not a UUID: " + s);
  return QUuid::fromString(QLatin1String(s.data(), static_cast<qsizetype>(s.size())));
}

}  // namespace

// Written without braces and in uppercase, a form isCanonicalUUID accepts on reading.
json::Value uuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

QUuid requiredUUID(const json::Value& object, std::string_view key) {
  json::requireObject(object);
  auto it = object.find(key);
  // A null value counts as missing, so a required UUID set to null fails like an absent key;
  // optionalUUID returns none for both. A wrong type or layout still throws in both.
  if (it == object.end() || it->is_null()) throw json::DecodeError(std::string(key) + ": missing");
  return parseUUID(*it, key);
}

std::optional<QUuid> optionalUUID(const json::Value& object, std::string_view key) {
  json::requireObject(object);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return parseUUID(*it, key);
}

json::Value singlePrecision(float value) {
  // Non-finite values pass through unchanged, so encoding the document fails on them.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  // to_chars prints the shortest text that reads back as the same float, and strtod turns that
  // text into a double. So 0.1f is stored as 0.1 rather than as the float's exact value
  // 0.100000001490116..., which keeps the file readable.
  return std::strtod(text, nullptr);
}

std::optional<float> optionalFloat(const json::Value& object, std::string_view key) {
  std::optional<double> d = json::optionalDouble(object, key);
  if (!d) return std::nullopt;
  // Values beyond the largest float, about 3.4e38, are rejected instead of becoming infinity: 1e39
  // throws here, while 3e38 converts.
  if (std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max())) {
    throw json::DecodeError(std::string(key) + ": does not fit a single-precision number");
  }
  return static_cast<float>(*d);
}

json::Value sortedKeys(const json::Value& value) {
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& element : value) out.push_back(sortedKeys(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // std::sort on std::string orders keys by byte value, so "Z" comes before "a". Arrays keep their
  // element order.
  std::sort(keys.begin(), keys.end());
  json::Value out = json::Value::object();
  for (const auto& key : keys) out[key] = sortedKeys(value.at(key));
  return out;
}

}  // namespace orvella::PresetJson
