#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvella::json {
namespace {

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
  for (const auto& c : cases) {
    EXPECT_EQ(decode<Sample>(c.text).has_value(), c.decodes) << c.text;
  }
}

TEST(Json, IntegersAcceptWholeNumbersOnly) {
  auto v = *parse(R"({"a": 3, "b": 3.0, "c": 3.5})");
  EXPECT_EQ(requiredInt(v, "a"), 3);
  EXPECT_EQ(requiredInt(v, "b"), 3);
  EXPECT_THROW(requiredInt(v, "c"), DecodeError);
}

TEST(Json, EncodingANonFiniteNumberFailsInsteadOfWritingNull) {
  Sample s;
  s.gain = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(encodeValue(s));
  s.gain = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encode(Value::array({Value{{"x", s.gain}}})));
  s.gain = -6;
  auto text = encodeValue(s);
  ASSERT_TRUE(text);
  auto back = decode<Sample>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->gain, -6);
}

}  // namespace
}  // namespace orvella::json
