#pragma once
// The vocabulary of the audio engine's units: time stamps of a render call, component
// descriptions, parameter and property addresses, and the units' status codes.
#include <cstdint>

#include "platform/audio/devices/AudioHardwareTypes.h"

namespace orvella {

// Where a render call's first frame lies: the engine's sample time since it started, and the
// host time (nanoseconds of the runtime's clock) of the device cycle it serves.
struct AudioTimeStamp {
  double sampleTime = 0;
  std::uint64_t hostTime = 0;
};

struct AudioComponentDescription {
  std::uint32_t componentType = 0;
  std::uint32_t componentSubType = 0;
  std::uint32_t componentManufacturer = 0;
  friend bool operator==(const AudioComponentDescription&, const AudioComponentDescription&) = default;
};
constexpr std::uint32_t kAudioUnitType_Effect = fourCC("aufx");
constexpr std::uint32_t kAudioUnitSubType_DynamicsProcessor = fourCC("dcmp");
constexpr std::uint32_t kAudioUnitManufacturer_Apple = fourCC("appl");

using AudioUnitParameterID = std::uint32_t;
using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// The output unit's device (a 4-byte device id, global scope, element 0).
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;

constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;

}  // namespace orvella
