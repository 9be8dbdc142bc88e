/*
 * Every identifier gets a fixed 32-bit value, most of them built at compile time by fourCC from
 * four characters, so the constants can be compared with plain integer equality and used as switch
 * cases. A property is named by an address made of a selector, a scope and an element. Static
 * asserts pin the sizes of the stream-format, range, channel-description and channel-layout
 * records, so a change to a member's type or order in those records fails to compile instead of
 * silently shifting a layout that both sides read.
 */
#pragma once
// The object, property and format vocabulary that an audio server and its plug-ins speak:
// object ids, property addresses, four-character codes, status codes, stream formats and
// channel layouts. Plain data only; shared by the host and every driver it loads, so the layouts
// here are a binary contract between them.
#include <cstddef>
#include <cstdint>

namespace orvella::hal {

using OSStatus = std::int32_t;
using Boolean = std::uint8_t;
using AudioObjectID = std::uint32_t;
using AudioClassID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

// A four-character code: the first character is the most significant byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
  // Each character is cast to uint8_t before widening, so a char above 0x7F cannot sign-extend
  // into the higher bytes. The array type accepts only a four-character literal plus its
  // terminator, and code[4] is ignored. For example, 'A','B','C','D' (0x41 to 0x44) give
  // 0x41424344.
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// An address names one property of one object by selector, scope and element together.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
  // The defaulted equality compares all three members, so two addresses that differ only in
  // element or scope are unequal.
  friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

// Zero is reserved, so a valid object id is never 0.
constexpr AudioObjectID kAudioObjectUnknown = 0;
// Inside a driver, the plug-in object itself.
constexpr AudioObjectID kAudioObjectPlugInObject = 1;

// Status codes.
constexpr OSStatus kAudioHardwareNoError = 0;
// Each status is the four-character value read as a signed 32-bit integer. Every error here starts
// with a printable ASCII byte below 0x80, so every error is positive and distinct from
// kAudioHardwareNoError.
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCC("!obj"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCC("nope"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourCC("!siz"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(fourCC("unop"));
constexpr OSStatus kAudioHardwareBadStreamError = OSStatus(fourCC("!str"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(fourCC("!dat"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCC("what"));
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourCC("stop"));

// Scopes and the main element.
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
// The main element is 0, not a four-character code like the scopes.
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Classes.
constexpr AudioClassID kAudioObjectClassID = fourCC("aobj");
constexpr AudioClassID kAudioPlugInClassID = fourCC("aplg");
constexpr AudioClassID kAudioBoxClassID = fourCC("abox");
constexpr AudioClassID kAudioDeviceClassID = fourCC("adev");
// Class ids are values for properties such as kAudioObjectPropertyClass and
// kAudioObjectPropertyBaseClass, not object ids.
constexpr AudioClassID kAudioStreamClassID = fourCC("astr");

// Object properties.
constexpr AudioObjectPropertySelector kAudioObjectPropertyBaseClass = fourCC("bcls");
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = fourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = fourCC("stdv");
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");
constexpr AudioObjectPropertySelector kAudioObjectPropertyModelName = fourCC("lmod");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = fourCC("lmak");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects = fourCC("ownd");
constexpr AudioObjectPropertySelector kAudioObjectPropertyIdentify = fourCC("iden");
constexpr AudioObjectPropertySelector kAudioObjectPropertySerialNumber = fourCC("snum");
constexpr AudioObjectPropertySelector kAudioObjectPropertyFirmwareVersion = fourCC("fwvn");
constexpr AudioObjectPropertySelector kAudioObjectPropertyControlList = fourCC("ctrl");

// Plug-in properties.
constexpr AudioObjectPropertySelector kAudioPlugInPropertyBoxList = fourCC("box#");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyDeviceList = fourCC("dev#");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyTranslateUIDToBox = fourCC("uidb");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyTranslateUIDToDevice = fourCC("uidd");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyResourceBundle = fourCC("rsrc");

// Box properties.
constexpr AudioObjectPropertySelector kAudioBoxPropertyBoxUID = fourCC("buid");
// This has the same value as kAudioDevicePropertyTransportType. A single switch on the selector
// cannot list both as separate cases, because duplicate case values do not compile.
constexpr AudioObjectPropertySelector kAudioBoxPropertyTransportType = fourCC("tran");
constexpr AudioObjectPropertySelector kAudioBoxPropertyHasAudio = fourCC("bhau");
constexpr AudioObjectPropertySelector kAudioBoxPropertyHasVideo = fourCC("bhvi");
constexpr AudioObjectPropertySelector kAudioBoxPropertyHasMIDI = fourCC("bhmi");
constexpr AudioObjectPropertySelector kAudioBoxPropertyIsProtected = fourCC("bpro");
constexpr AudioObjectPropertySelector kAudioBoxPropertyAcquired = fourCC("bxon");
constexpr AudioObjectPropertySelector kAudioBoxPropertyAcquisitionFailed = fourCC("bxof");
constexpr AudioObjectPropertySelector kAudioBoxPropertyDeviceList = fourCC("bdv#");

// Device properties.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = fourCC("muid");
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCC("tran");
constexpr AudioObjectPropertySelector kAudioDevicePropertyRelatedDevices = fourCC("akin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockDomain = fourCC("clkd");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = fourCC("goin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = fourCC("gone");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultDevice = fourCC("dflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = fourCC("sflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = fourCC("hidn");
// This has the same value as kAudioStreamPropertyLatency, so code that handles both must tell them
// apart by the object being asked, not by the selector.
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = fourCC("ltnc");
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = fourCC("saft");
constexpr AudioObjectPropertySelector kAudioDevicePropertyZeroTimeStampPeriod = fourCC("ring");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCC("stm#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelsForStereo = fourCC("dch2");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelLayout = fourCC("srnd");

// Stream properties.
constexpr AudioObjectPropertySelector kAudioStreamPropertyIsActive = fourCC("sact");
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = fourCC("sdir");
constexpr AudioObjectPropertySelector kAudioStreamPropertyTerminalType = fourCC("term");
constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel = fourCC("schn");
constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = fourCC("ltnc");
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = fourCC("sfmt");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = fourCC("pft ");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats = fourCC("sfma");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats = fourCC("pfta");

// Property values.
constexpr std::uint32_t kAudioDeviceTransportTypeVirtual = fourCC("virt");
constexpr std::uint32_t kAudioStreamTerminalTypeMicrophone = fourCC("micr");
constexpr std::uint32_t kAudioStreamTerminalTypeSpeaker = fourCC("spkr");

// Stream formats.
constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
// These are single bits, combined with OR into mFormatFlags. For example, packed float is 0x9,
// from bit 0 plus bit 3.
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;

// One double and eight uint32_t members give 8 + 32 = 40 bytes, with no padding between or after
// them.
struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// Two doubles make 16 bytes. A sample-rate range uses the same type for minimum and maximum.
struct AudioValueRange {
  double mMinimum;
  double mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16);

struct AudioStreamRangedDescription {
  AudioStreamBasicDescription mFormat;
  AudioValueRange mSampleRateRange;
};
// 40 is a multiple of 8, so the range that follows the format needs no padding: 40 + 16 = 56.
static_assert(sizeof(AudioStreamRangedDescription) == 56);

// Channel layouts.
constexpr std::uint32_t kAudioChannelLayoutTag_UseChannelDescriptions = 0;
constexpr std::uint32_t kAudioChannelLabel_Left = 1;
constexpr std::uint32_t kAudioChannelLabel_Right = 2;

struct AudioChannelDescription {
  std::uint32_t mChannelLabel;
  std::uint32_t mChannelFlags;
  float mCoordinates[3];
};
// Two uint32_t members and three floats give 8 + 12 = 20 bytes, all 4-aligned.
static_assert(sizeof(AudioChannelDescription) == 20);

// A layout with N descriptions occupies offsetof(mChannelDescriptions) + N * 20 bytes.
struct AudioChannelLayout {
  std::uint32_t mChannelLayoutTag;
  std::uint32_t mChannelBitmap;
  std::uint32_t mNumberChannelDescriptions;
  // This one-element array is the start of a variable-length tail. A layout's real size comes from
  // audioChannelLayoutSize, not from sizeof.
  AudioChannelDescription mChannelDescriptions[1];
};
// The offset is 12, from three uint32_t members. Two descriptions give 12 + 2 × 20 = 52, while
// zero descriptions give 12, less than sizeof(AudioChannelLayout), which is 32.
constexpr std::size_t audioChannelLayoutSize(std::uint32_t descriptions) {
  return offsetof(AudioChannelLayout, mChannelDescriptions) + descriptions * sizeof(AudioChannelDescription);
}
static_assert(audioChannelLayoutSize(2) == 52);

// A point on a device's time line.
constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;
constexpr std::uint32_t kAudioTimeStampRateScalarValid = 1u << 2;

// The members are a double, a uint64_t, a double and two uint32_t. Where 8-byte members align to
// 8, that adds up to 32 bytes with no padding.
struct AudioTimeStamp {
  double mSampleTime;
  std::uint64_t mHostTime;
  double mRateScalar;
  std::uint32_t mFlags;
  std::uint32_t mReserved;
};

}  // namespace orvella::hal
