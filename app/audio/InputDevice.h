#pragma once
// One microphone the input picker offers: the device's object id, its persistent UID (the decimal
// id when the UID cannot be read) and its name ("Unknown" when it cannot be read). A mic preset's
// device field holds the `uid`.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/audio/devices/AudioHardwareTypes.h"

namespace orvella {

struct InputDevice {
  AudioObjectID id = kAudioObjectUnknown;
  std::string uid;
  std::string name;

  friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

}  // namespace orvella

template <>
struct std::hash<orvella::InputDevice> {
  std::size_t operator()(const orvella::InputDevice& d) const noexcept {
    std::size_t h = std::hash<orvella::AudioObjectID>{}(d.id);
    h = h * 31 + std::hash<std::string>{}(d.uid);
    return h * 31 + std::hash<std::string>{}(d.name);
  }
};
