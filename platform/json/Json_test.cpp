/*
 * Tests for the JSON layer. A small settings-like type checks the required and optional key rules
 * through decode. The integer readers are checked against the 64-bit signed range, parse is
 * checked against the depth limit and against text that is not strict JSON, and encoding must fail
 * on non-finite numbers. Each table-driven case prints its text or label when it fails.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace orvella::json {
namespace {

// A minimal decodable type: gain is required, and on is optional and falls back to false when
// missing or null.
struct Sample {
  double gain = 0;
  bool on = false;
  static Sample fromJson(const Value& v) {
    Sample s;
    s.gain = requiredDouble(v, "gain");
    s.on = optionalBool(v, "on").value_or(false);
    return s;
  }
  Value toJson() const { return Value{{"gain", gain}, {"on", on}}; }
};

TEST(Json, DecodeFollowsTheRequiredAndOptionalKeyRules) {
  struct Case {
    const char* text;
    bool decodes;
  } cases[] = {
      {R"({"gain": 1.5})", true},
      {R"({"gain": 2, "on": null})", true},
      {R"({"gain": 2, "extra": "ignored"})", true},
      {R"({"on": true})", false},               // required key missing
      {R"({"gain": null})", false},             // required key null
      {R"({"gain": true})", false},             // a Boolean is not a number
      {R"({"gain": 1, "on": 1})", false},       // a number is not a Boolean
      {R"({"gain": "1"})", false},
      {R"([1, 2])", false},
      {R"({"gain": 1)", false},                 // not JSON
  };
  // decode turns both parse failures and decode errors into none, so only has_value is compared.
  for (const auto& c : cases) {
    EXPECT_EQ(decode<Sample>(c.text).has_value(), c.decodes) << c.text;
  }
}

TEST(Json, IntegersAcceptWholeNumbersOnly) {
  auto v = *parse(R"({"a": 3, "b": 3.0, "c": 3.5})");
  EXPECT_EQ(requiredInt(v, "a"), 3);
  // 3.0 is a whole number held as a floating value and reads as 3; 3.5 has a fraction and throws.
  EXPECT_EQ(requiredInt(v, "b"), 3);
  EXPECT_THROW(requiredInt(v, "c"), DecodeError);
}

TEST(Json, IntegersThatASigned64BitIntegerCannotHoldAreRefusedNotWrapped) {
  // max and min are the int64 bounds, 2^63-1 and -2^63. over is one past the maximum, all is the
  // largest unsigned 64-bit value, beyond is one past that, and far is a floating value below the
  // minimum, so each of the last four must throw rather than wrap.
  auto v = *parse(R"({"max": 9223372036854775807, "min": -9223372036854775808, "over": 9223372036854775808,)"
                  R"( "all": 18446744073709551615, "beyond": 18446744073709551616, "far": -1e19})");
  EXPECT_EQ(requiredInt(v, "max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(requiredInt(v, "min"), std::numeric_limits<std::int64_t>::min());
  for (const char* key : {"over", "all", "beyond", "far"}) EXPECT_THROW(requiredInt(v, key), DecodeError) << key;
}

// Building, copying or destroying a value recurses once per level: a document nested deeper than
// the limit is refused before a value is built, however it is nested.
TEST(Json, DocumentsNestedBeyondTheLimitAreRefusedBeforeAnyValueIsBuilt) {
  // Builds depth opens, a 1, then depth closes: nested(2, "[", "]") gives [[1]].
  auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string what;
    std::string text;
    bool parses;
  } cases[] = {
      {"arrays at the limit", nested(kMaxDepth, "[", "]"), true},
      {"arrays one past it", nested(kMaxDepth + 1, "[", "]"), false},
      {"objects one past it", nested(kMaxDepth + 1, "{\"k\":", "}"), false},
      {"objects at the limit", nested(kMaxDepth, "{\"k\":", "}"), true},
      {"very deep inside an object", "{\"camera\":" + nested(200000, "[", "]") + ",\"mic\":[]}", false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      {"wide but shallow", "[" + [] { std::string s; for (int i = 0; i < 10000; ++i) s += "[1],"; return s; }() + "[1]]", true},
  };
  // parse and nestingWithin must agree on each case. This includes the 200000-deep array that must
  // be refused without being built, and strings whose brackets and escaped quote must not count.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.parses) << c.what;
    EXPECT_EQ(nestingWithin(c.text), c.parses) << c.what;
  }
}

TEST(Json, TextThatIsNotStrictJSONIsRefused) {
  // Each text breaks strict JSON: NaN and infinity literals, a number beyond the double range,
  // trailing commas, byte sequences that are not UTF-8, two values, empty text and a comment.
  for (const char* text : {"[NaN]", "[Infinity]", "[-Infinity]", "[1e400]", "[1,]", "{\"a\":1,}", "[\"\xff\"]",
                           "[\"\xc3\x28\"]", "[1] [2]", "", "// comment\n[1]"}) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
}

TEST(Json, EncodingANonFiniteNumberFailsInsteadOfWritingNull) {
  Sample s;
  s.gain = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(encodeValue(s));
  s.gain = std::numeric_limits<double>::infinity();
  // The infinity sits in an object inside an array, so the non-finite check must reach nested
  // values.
  EXPECT_FALSE(encode(Value::array({Value{{"x", s.gain}}})));
  s.gain = -6;
  // A finite negative gain must encode and decode back unchanged.
  auto text = encodeValue(s);
  ASSERT_TRUE(text);
  auto back = decode<Sample>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->gain, -6);
}

}  // namespace
}  // namespace orvella::json
