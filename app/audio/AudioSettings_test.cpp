/*
 * Tests how EQ and noise settings move to and from JSON. Also checks that the built-in voice and
 * noise preset tables hold the expected values and that matchingName finds them. EQ and noise
 * decoding treat missing keys differently.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/audio/AudioPresets.h"
#include "app/audio/EQSettings.h"
#include "app/audio/NoiseSettings.h"

namespace orvella {
namespace {

// An extra key such as "gain" is ignored. A missing key, null, a string, a boolean or a top-level
// array each makes the decode fail.
TEST(EQSettingsJson, DecodesOnlyWithAllFourNumericKeys) {
  struct Case {
    const char* text;
    std::optional<EQSettings> expected;
  } cases[] = {
      {R"({"depth":5,"body":2,"presence":1,"air":-1})", EQSettings{5, 2, 1, -1}},
      {R"({"depth":1,"body":2,"presence":3,"air":4,"gain":9})", EQSettings{1, 2, 3, 4}},
      {R"({"depth":1,"body":2,"presence":3})", std::nullopt},
      {R"({"depth":1,"body":2,"presence":3,"air":null})", std::nullopt},
      {R"({"depth":1,"body":2,"presence":3,"air":"4"})", std::nullopt},
      {R"({"depth":1,"body":2,"presence":3,"air":true})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode<EQSettings>(c.text), c.expected) << c.text;
  }
}

// Missing, null or unknown keys fall back to defaults. A value of the wrong JSON type fails the
// whole decode, such as 1 for a boolean, a string for a number, or a bare string instead of an
// object.
TEST(NoiseSettingsJson, MissingOrNullKeysTakeDefaultsAndWrongTypesFail) {
  NoiseSettings gateOn;
  gateOn.gateEnabled = true;
  struct Case {
    const char* text;
    std::optional<NoiseSettings> expected;
  } cases[] = {
      {R"({})", NoiseSettings()},
      {R"({"gateEnabled":true})", gateOn},
      {R"({"gateThresholdDB":null})", NoiseSettings()},
      {R"({"unknown":1})", NoiseSettings()},
      {R"({"gateThresholdDB":"-50"})", std::nullopt},
      {R"({"gateEnabled":1})", std::nullopt},
      {R"({"humFrequencyHz":false})", std::nullopt},
      {R"("off")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode<NoiseSettings>(c.text), c.expected) << c.text;
  }
}

TEST(AudioSettingsJson, EncodingThenDecodingGivesAnEqualValue) {
  // Every built-in voice preset's EQ must come back unchanged after an encode and decode round
  // trip.
  for (const auto& p : VoicePreset::builtIn()) {
    auto text = json::encodeValue(p.eq);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::decode<EQSettings>(*text), p.eq);
  }
  // Values with many decimals are compared exactly after the round trip, so encoding must keep
  // full double precision.
  NoiseSettings odd;
  odd.gateThresholdDB = -43.21;
  odd.reductionStrength = 0.123456789;
  odd.humFrequencyHz = 60;
  odd.clickSuppressionEnabled = true;
  for (const auto& s : {odd, NoisePreset::builtIn()[2].settings, NoisePreset::builtIn()[4].settings}) {
    auto text = json::encodeValue(s);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::decode<NoiseSettings>(*text), s);
  }
  // A NaN has no JSON number form, so encodeValue must report failure.
  EQSettings nan{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0};
  EXPECT_FALSE(json::encodeValue(nan));
}

TEST(AudioPresets, MatchingNamesFollowTheTablesExactly) {
  // Matching is by exact value: a difference of 0.0000001 in one EQ band already gives no name.
  EXPECT_EQ(NoisePreset::matchingName(NoiseSettings()), "Off");
  // The same flat EQ gets "Flat" or no name, depending on the second argument.
  EXPECT_EQ(VoicePreset::matchingName(EQSettings(), false), "Flat");
  EXPECT_EQ(VoicePreset::matchingName(EQSettings(), true), std::nullopt);
  EXPECT_EQ(VoicePreset::matchingName(EQSettings{5, 2, 1, -1}, true), "Studio Booth");
  EXPECT_EQ(VoicePreset::matchingName(EQSettings{2.0000001, -3, 3, 2}, true), std::nullopt);

  NoiseSettings ai = NoisePreset::builtIn()[4].settings;
  EXPECT_EQ(NoisePreset::matchingName(ai), "AI Isolation");
  EXPECT_FALSE(ai.gateEnabled);
  // Turning on the gate alone makes the AI preset's settings match no name.
  ai.gateEnabled = true;
  EXPECT_EQ(NoisePreset::matchingName(ai), std::nullopt);

  // This pins the order of the built-in noise table, which the index lookups [2] and [4] above
  // depend on.
  std::vector<std::string> ids;
  for (const auto& p : NoisePreset::builtIn()) {
    ids.push_back(p.id);
    EXPECT_FALSE(p.settings.clickSuppressionEnabled);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"off", "light", "balanced", "strong", "ai"}));
}

TEST(NoisePresets, EachBuiltInPresetHoldsItsSettings) {
  struct Row {
    const char* id;
    const char* name;
    bool gate;
    double thresholdDB;
    double strength;
    bool hum;
    bool ai;
  };
  const Row rows[] = {
      {"off", "Off", false, -50, 0, false, false},
      {"light", "Light", true, -56, 0.35, false, false},
      {"balanced", "Balanced", true, -50, 0.6, true, false},
      {"strong", "Strong", true, -44, 0.85, true, false},
      {"ai", "AI Isolation", false, -50, 1.0, false, true},
  };
  const auto& presets = NoisePreset::builtIn();
  ASSERT_EQ(presets.size(), std::size(rows));
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const Row& r = rows[i];
    const NoiseSettings& s = presets[i].settings;
    SCOPED_TRACE(r.id);
    EXPECT_EQ(presets[i].id, r.id);
    EXPECT_EQ(presets[i].name, r.name);
    EXPECT_EQ(s.gateEnabled, r.gate);
    EXPECT_EQ(s.gateThresholdDB, r.thresholdDB);
    EXPECT_EQ(s.reductionStrength, r.strength);
    EXPECT_FALSE(s.clickSuppressionEnabled);
    EXPECT_EQ(s.humFilterEnabled, r.hum);
    EXPECT_EQ(s.humFrequencyHz, 50);
    EXPECT_EQ(s.aiDenoiseEnabled, r.ai);
  }
  // The "off" preset equals default-constructed settings, which is why default NoiseSettings match
  // "Off".
  EXPECT_EQ(presets[0].settings, NoiseSettings());
}

}  // namespace
}  // namespace orvella
