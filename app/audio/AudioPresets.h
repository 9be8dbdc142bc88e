#pragma once
// The built-in voice and noise presets, and which of them the current values match.
#include <optional>
#include <string>
#include <vector>

#include "app/audio/EQSettings.h"
#include "app/audio/NoiseSettings.h"

namespace orvella {

struct VoicePreset {
  std::string id;
  std::string name;
  EQSettings eq;
  bool compressor = false;

  static const std::vector<VoicePreset>& builtIn();
  // The first built-in whose gains equal `eq` exactly and whose compressor switch matches.
  static std::optional<std::string> matchingName(const EQSettings& eq, bool compressorEnabled);
};

struct NoisePreset {
  std::string id;
  std::string name;
  NoiseSettings settings;

  static const std::vector<NoisePreset>& builtIn();
  // The first built-in whose settings equal `noise` in all seven fields.
  static std::optional<std::string> matchingName(const NoiseSettings& noise);
};

}  // namespace orvella
