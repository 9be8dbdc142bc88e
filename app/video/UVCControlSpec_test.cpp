/*
 * Tests that control names round-trip and that decoding rejects anything but an exact known name.
 * It also checks that the spec table covers every control except pan and tilt, with valid lengths
 * and unique addresses.
 */
#include "app/video/UVCControlSpec.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/video/UVCControlID.h"

namespace orvella {
namespace {

TEST(UVCControlID, RawValuesRoundTripThroughJson) {
  std::set<std::string> seen;
  for (UVCControlID id : allUVCControlIDs) {
    json::Value v = toJson(id);
    ASSERT_TRUE(v.is_string());
    // Inserting each name into a set catches two controls sharing a name.
    EXPECT_TRUE(seen.insert(v.get<std::string>()).second) << v;
    EXPECT_EQ(uvcControlIDFromJson(v), id);
    EXPECT_EQ(uvcControlIDFromRawValue(rawValue(id)), id);
  }
  EXPECT_EQ(rawValue(allUVCControlIDs.front()), "brightness");
  EXPECT_EQ(rawValue(allUVCControlIDs.back()), "tiltAbsolute");
  EXPECT_EQ(rawValue(UVCControlID::whiteBalanceTemperature), "whiteBalanceTemperature");
}

TEST(UVCControlID, DecodingFailsForAnythingButAKnownName) {
  // Wrong case, an unknown name, an empty string and non-string JSON types must all parse as JSON
  // and then fail to decode.
  for (const char* text : {R"("Brightness")", R"("hue")", R"("")", R"(3)", R"(null)", R"(true)", R"(["gain"])"}) {
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_THROW(uvcControlIDFromJson(*v), json::DecodeError) << text;
  }
  EXPECT_EQ(uvcControlIDFromRawValue("panabsolute"), std::nullopt);
}

TEST(UVCControlSpec, EveryControlButPanAndTiltHasOneRow) {
  for (UVCControlID id : allUVCControlIDs) {
    auto row = UVCControlSpec::spec(id);
    if (id == UVCControlID::panAbsolute || id == UVCControlID::tiltAbsolute) {
      EXPECT_FALSE(row) << rawValue(id);
      continue;
    }
    ASSERT_TRUE(row) << rawValue(id);
    EXPECT_EQ(row->id, id);
    EXPECT_TRUE(row->byteCount == 1 || row->byteCount == 2 || row->byteCount == 4) << rawValue(id);
  }
  // Selectors are unique within each entity.
  std::set<std::pair<UVCUnit, int>> addresses;
  // A repeated unit and selector pair would send two controls' requests to the same address.
  for (const auto& row : UVCControlSpec::all) EXPECT_TRUE(addresses.insert({row.unit, row.selector}).second);
  auto brightness = UVCControlSpec::spec(UVCControlID::brightness);
  EXPECT_TRUE(brightness->isSigned);
  // Spot checks of one field each: the signed row, the 4-byte row and a title.
  EXPECT_EQ(UVCControlSpec::spec(UVCControlID::exposureTime)->byteCount, 4);
  EXPECT_EQ(UVCControlSpec::spec(UVCControlID::gain)->title, "Sensor Gain");
}

}  // namespace
}  // namespace orvella
