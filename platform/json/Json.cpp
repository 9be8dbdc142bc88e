/*
 * Reads typed fields out of parsed JSON objects, turns malformed input into DecodeError messages
 * that name the key, and guards parsing and encoding. Required getters go through present(), which
 * treats an absent key and an explicit null alike as missing. Optional getters return nullopt in
 * both cases and otherwise defer to the required getter, so the type checks and messages are
 * shared. parse() first refuses text nested deeper than a limit, found by a cheap scan, then
 * parses without exceptions. encode() refuses any value holding NaN or infinity.
 */
#include "platform/json/Json.h"

#include <cmath>
#include <limits>

namespace orvella::json {
namespace {

// Prefixes the key to the message: key "width" with "missing" gives "width: missing".
[[noreturn]] void fail(std::string_view key, const char* what) {
  throw DecodeError(std::string(key) + ": " + what);
}

// Throws through requireObject when the value is not an object, so optional getters on a
// non-object throw rather than return nullopt.
const Value* find(const Value& object, std::string_view key) {
  requireObject(object);
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Value& present(const Value& object, std::string_view key) {
  const Value* v = find(object, key);
  if (!v || v->is_null()) fail(key, "missing");
  return *v;
}

// Recurses into arrays and objects; only floating-point numbers can fail, and integers, strings
// and Booleans pass.
bool allFinite(const Value& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& child : v) {
      if (!allFinite(child)) return false;
    }
  }
  return true;
}

}  // namespace

const Value& requireObject(const Value& v) {
  if (!v.is_object()) throw DecodeError("expected an object");
  return v;
}

double asDouble(const Value& v) {
  if (!v.is_number()) throw DecodeError("expected a number");
  return v.get<double>();
}

std::int64_t asInt(const Value& v) {
  // Unsigned values above the int64 maximum are rejected, not wrapped.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw DecodeError("integer out of range");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // The 9.2e18 bound stays below 2^63 (about 9.22e18), so the cast cannot overflow: 3.0 reads as
  // 3, while 3.5 and 1e19 are rejected.
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A whole number written with a fraction part still reads as an integer.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  throw DecodeError("expected an integer");
}

std::string asString(const Value& v) {
  if (!v.is_string()) throw DecodeError("expected a string");
  return v.get<std::string>();
}

double requiredDouble(const Value& object, std::string_view key) {
  const Value& v = present(object, key);
  if (!v.is_number()) fail(key, "expected a number");
  return v.get<double>();
}

bool requiredBool(const Value& object, std::string_view key) {
  const Value& v = present(object, key);
  if (!v.is_boolean()) fail(key, "expected a Boolean");
  return v.get<bool>();
}

std::int64_t requiredInt(const Value& object, std::string_view key) {
  const Value& v = present(object, key);
  try {
    return asInt(v);
  } catch (const DecodeError&) {
    fail(key, "expected an integer");
  }
}

std::string requiredString(const Value& object, std::string_view key) {
  const Value& v = present(object, key);
  if (!v.is_string()) fail(key, "expected a string");
  return v.get<std::string>();
}

const Value& requiredArray(const Value& object, std::string_view key) {
  const Value& v = present(object, key);
  if (!v.is_array()) fail(key, "expected an array");
  return v;
}

const Value& requiredObject(const Value& object, std::string_view key) {
  const Value& v = present(object, key);
  if (!v.is_object()) fail(key, "expected an object");
  return v;
}

// A null is treated like a missing key; any other value must pass the required getter's type check
// or it throws.
std::optional<double> optionalDouble(const Value& object, std::string_view key) {
  const Value* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return requiredDouble(object, key);
}

std::optional<bool> optionalBool(const Value& object, std::string_view key) {
  const Value* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return requiredBool(object, key);
}

std::optional<std::int64_t> optionalInt(const Value& object, std::string_view key) {
  const Value* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return requiredInt(object, key);
}

std::optional<std::string> optionalString(const Value& object, std::string_view key) {
  const Value* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return requiredString(object, key);
}

// Counts open brackets outside strings only, and stops at the first one that goes past maxDepth:
// with maxDepth 2, "[[[" fails at the third bracket. It checks no syntax, and a closer at depth 0
// is ignored, leaving malformed text to the parser.
bool nestingWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Value> parse(std::string_view text) {
  // Deeply nested text is refused before the parser sees it.
  if (!nestingWithin(text)) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<std::string> encode(const Value& value) {
  if (!allFinite(value)) return std::nullopt;
  // Indent -1 gives compact output; invalid UTF-8 in strings is replaced rather than thrown on.
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::optional<std::string> encodePretty(const Value& value) {
  if (!allFinite(value)) return std::nullopt;
  return value.dump(2, ' ', false, Value::error_handler_t::replace);
}

}  // namespace orvella::json
