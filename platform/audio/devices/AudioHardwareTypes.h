#pragma once
// The vocabulary of the audio device and property API: object ids, property addresses
// (selector, scope, element), the selectors, class ids and status codes, and the typed value a
// property carries. Four-character codes are written as fourCC("dev#").
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/runtime/FourCC.h"

namespace orvella {

// "'dev#'" for printable codes, the decimal number otherwise (diagnostics only).
std::string fourCCText(std::uint32_t code);

using AudioObjectID = std::uint32_t;
using AudioClassID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = fourCC("****");
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;
constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = fourCC("****");

// Classes.
constexpr AudioClassID kAudioObjectClassID = fourCC("aobj");
constexpr AudioClassID kAudioSystemObjectClassID = fourCC("asys");
constexpr AudioClassID kAudioPlugInClassID = fourCC("aplg");
constexpr AudioClassID kAudioBoxClassID = fourCC("abox");
constexpr AudioClassID kAudioDeviceClassID = fourCC("adev");
constexpr AudioClassID kAudioStreamClassID = fourCC("astr");

// Properties of every object.
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = fourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = fourCC("stdv");
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = fourCC("lmak");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects = fourCC("ownd");

// Properties of the system object.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCC("dev#");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateUIDToDevice = fourCC("uidd");

// Properties of devices.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = fourCC("muid");
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCC("tran");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = fourCC("gone");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = fourCC("hidn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCC("stm#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCC("slay");
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = fourCC("volm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeDecibels = fourCC("vold");
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeRangeDecibels = fourCC("vdb#");

// Status codes.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCC("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCC("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCC("!dev"));
constexpr OSStatus kAudioHardwareBadStreamError = static_cast<OSStatus>(fourCC("!str"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCC("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = static_cast<OSStatus>(fourCC("!dat"));

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector selector = 0;
  AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal;
  AudioObjectPropertyElement element = kAudioObjectPropertyElementMain;
  friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

// The properties a device answers for itself as a whole, whatever scope is asked (class, name,
// UID, hidden, alive, running somewhere, nominal rate, buffer frame size).
bool isDeviceWideProperty(AudioObjectPropertySelector selector);

// True when `pattern` (which may hold wildcards) names `address`.
bool addressMatches(const AudioObjectPropertyAddress& pattern, const AudioObjectPropertyAddress& address);

struct AudioValueRange {
  double minimum = 0;
  double maximum = 0;
  friend bool operator==(const AudioValueRange&, const AudioValueRange&) = default;
};

// A stream configuration ('slay'): the channel count of each buffer of the scope.
struct AudioStreamConfiguration {
  std::vector<std::uint32_t> bufferChannels;
  std::uint32_t totalChannels() const;
  friend bool operator==(const AudioStreamConfiguration&, const AudioStreamConfiguration&) = default;
};

// A linear-PCM stream format as devices and streams describe it.
struct AudioStreamBasicDescription {
  double sampleRate = 0;
  std::uint32_t formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};
constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");

// Opaque bytes, for property data without a type of its own here.
struct AudioPropertyBytes {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const AudioPropertyBytes&, const AudioPropertyBytes&) = default;
};

// The value of one property. A string stands for a string reference (its data size is that of a
// reference, 8 bytes); a list of object ids is 4 bytes per id; a stream configuration has the
// size of a buffer list with one 16-byte buffer per entry.
using AudioPropertyValue =
    std::variant<std::monostate, std::uint32_t, float, double, AudioValueRange, std::string,
                 std::vector<AudioObjectID>, AudioStreamConfiguration, AudioStreamBasicDescription,
                 std::vector<AudioValueRange>, AudioPropertyBytes>;

// The data size a caller of the platform's property API would see for `value`.
std::uint32_t propertyDataSize(const AudioPropertyValue& value);

}  // namespace orvella
