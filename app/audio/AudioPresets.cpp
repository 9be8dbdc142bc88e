/*
 * Defines the built-in voice and noise presets as function-local static lists, built on first
 * call. It names the first preset whose values equal the given settings exactly, searching in list
 * order.
 */
#include "app/audio/AudioPresets.h"

namespace orvella {

// Built once on first call; the returned reference stays valid for the rest of the program.
const std::vector<VoicePreset>& VoicePreset::builtIn() {
  static const std::vector<VoicePreset> presets = {
      {"flat", "Flat", {0, 0, 0, 0}, false},
      {"booth", "Studio Booth", {5, 2, 1, -1}, true},
      {"warm", "Warm", {3, 1, 0, -2}, false},
      {"bright", "Bright & Light", {-3, -2, 3, 4}, false},
      {"podcast", "Podcast", {2, -3, 3, 2}, true},
  };
  return presets;
}

std::optional<std::string> VoicePreset::matchingName(const EQSettings& eq, bool compressorEnabled) {
  for (const auto& p : builtIn()) {
    // Gains compare exactly, so {5, 2, 1, -1} with the compressor on gives Studio Booth, while the
    // same gains with it off match nothing.
    if (p.eq == eq && p.compressor == compressorEnabled) return p.name;
  }
  return std::nullopt;
}

const std::vector<NoisePreset>& NoisePreset::builtIn() {
  // Function-local static: built once, on first use, thread-safe.
  static const std::vector<NoisePreset> presets = [] {
    // Every noise preset has click suppression off and hum set to 50 Hz, so settings with clicks
    // on or hum at 60 Hz never match any of them.
    auto make = [](bool gate, double threshold, double strength, bool hum, bool ai) {
      NoiseSettings s;
      s.gateEnabled = gate;
      s.gateThresholdDB = threshold;
      s.reductionStrength = strength;
      s.clickSuppressionEnabled = false;
      s.humFilterEnabled = hum;
      s.humFrequencyHz = 50;
      s.aiDenoiseEnabled = ai;
      return s;
    };
    return std::vector<NoisePreset>{
        {"off", "Off", make(false, -50, 0, false, false)},
        {"light", "Light", make(true, -56, 0.35, false, false)},
        {"balanced", "Balanced", make(true, -50, 0.6, true, false)},
        {"strong", "Strong", make(true, -44, 0.85, true, false)},
        {"ai", "AI Isolation", make(false, -50, 1.0, false, true)},
    };
  }();
  return presets;
}

std::optional<std::string> NoisePreset::matchingName(const NoiseSettings& noise) {
  for (const auto& p : builtIn()) {
    // The first preset equal in every field wins, and a mismatch anywhere gives nullopt.
    if (p.settings == noise) return p.name;
  }
  return std::nullopt;
}

}  // namespace orvella
