/*
 * Helpers over the property vocabulary: printing four-character codes for diagnostics, naming the
 * selectors a device answers whatever the scope, matching addresses against wildcard patterns,
 * summing a configuration's channels, and giving the byte size a property value has in the
 * platform's API. They are free functions with no shared state.
 */
#include "platform/audio/devices/AudioHardwareTypes.h"

#include <cctype>

namespace orvella {

std::string fourCCText(std::uint32_t code) {
  std::string text = "'";
  // Walks the bytes from the most significant down, which prints fourCC("!siz") as "'!siz'", as
  // the tests expect.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
    // One unprintable byte gives up the quoted form for the whole code, so a zero status prints as
    // "0".
    if (!std::isprint(c)) return std::to_string(static_cast<std::int32_t>(code));
    text += static_cast<char>(c);
  }
  return text + "'";
}

bool isDeviceWideProperty(AudioObjectPropertySelector selector) {
  switch (selector) {
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyIsHidden:
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyBufferFrameSize:
      return true;
    default:
      return false;
  }
}

bool addressMatches(const AudioObjectPropertyAddress& pattern, const AudioObjectPropertyAddress& address) {
  // Each field matches on its own, and only the pattern's wildcards count; {volm, inpt, wildcard}
  // matches {volm, inpt, 2} but not {vold, inpt, 2}.
  return (pattern.selector == kAudioObjectPropertySelectorWildcard || pattern.selector == address.selector) &&
         (pattern.scope == kAudioObjectPropertyScopeWildcard || pattern.scope == address.scope) &&
         (pattern.element == kAudioObjectPropertyElementWildcard || pattern.element == address.element);
}

std::uint32_t AudioStreamConfiguration::totalChannels() const {
  std::uint32_t sum = 0;
  // An empty configuration gives 0.
  for (std::uint32_t c : bufferChannels) sum += c;
  return sum;
}

std::uint32_t propertyDataSize(const AudioPropertyValue& value) {
  struct Size {
    std::uint32_t operator()(std::monostate) const { return 0; }
    std::uint32_t operator()(std::uint32_t) const { return 4; }
    std::uint32_t operator()(float) const { return 4; }
    std::uint32_t operator()(double) const { return 8; }
    std::uint32_t operator()(const AudioValueRange&) const { return 16; }
    std::uint32_t operator()(const std::string&) const { return 8; }
    std::uint32_t operator()(const std::vector<AudioObjectID>& ids) const {
      // Three ids give 12 bytes, the size the device-list test expects.
      return static_cast<std::uint32_t>(ids.size() * 4);
    }
    // A buffer count padded to 8 bytes, then 16 bytes per buffer (channels, byte size, data).
    std::uint32_t operator()(const AudioStreamConfiguration& c) const {
      // Two buffers give 8 + 2 × 16 = 40 bytes.
      return static_cast<std::uint32_t>(8 + c.bufferChannels.size() * 16);
    }
    std::uint32_t operator()(const AudioStreamBasicDescription&) const { return 40; }
    std::uint32_t operator()(const std::vector<AudioValueRange>& ranges) const {
      return static_cast<std::uint32_t>(ranges.size() * 16);
    }
    std::uint32_t operator()(const AudioPropertyBytes& b) const { return static_cast<std::uint32_t>(b.bytes.size()); }
  };
  // An empty value (monostate) has size 0.
  return std::visit(Size{}, value);
}

}  // namespace orvella
