#pragma once
// A saved microphone set-up: the input device and its volume, the voice equaliser with the
// compressor switch, the noise chain and the makeup gain. Presets are told apart by `id` alone.
//
// JSON (keys written in ascending order by the preset file): "id", "name", "eq" and
// "compressorEnabled" required; "gain", "noise", "makeupGainDB" and "deviceUID" optional and left
// out when empty. A preset this program saves always has "noise" and "makeupGainDB"; a preset
// without one of the optional parts leaves that part of the set-up alone when applied.
#include <QUuid>

#include <optional>
#include <string>

#include "app/audio/EQSettings.h"
#include "app/audio/NoiseSettings.h"
#include "platform/json/Json.h"

namespace orvella {

struct MicPreset {
  QUuid id;
  std::string name;
  std::optional<float> gain;  // the device's input volume 0...1; only when it was adjustable
  EQSettings eq;
  bool compressorEnabled = false;
  std::optional<NoiseSettings> noise;
  std::optional<float> makeupGainDB;
  std::optional<std::string> deviceUID;  // the InputDevice uid; none when no device was selected

  friend bool operator==(const MicPreset& a, const MicPreset& b) { return a.id == b.id; }

  static MicPreset fromJson(const json::Value& v);
  json::Value toJson() const;
};

}  // namespace orvella
