#pragma once
// The audio-server plug-in interface: what a driver bundle's factory returns (a reference to a
// table of functions), what the host hands the driver at initialisation (a table of callbacks),
// and the records of an I/O cycle. Host and drivers are built separately and meet only through
// these declarations, so every layout here is a binary contract.
//
// Threads: the host may call any slot of the driver table from several threads at once; the
// I/O slots (GetZeroTimeStamp, WillDo/Begin/Do/EndIOOperation) from real-time I/O threads. A
// driver calls the host's callbacks only from its own asynchronous work, never inside a host call.
#include <sys/types.h>

#include <cstdint>

#include "platform/audioserver/AudioHardwareTypes.h"
#include "platform/audioserver/PlugInString.h"

namespace orvella::hal {

// UUIDs ----------------------------------------------------------------------------------------

struct PlugInUUID {
  std::uint8_t bytes[16];
  friend bool operator==(const PlugInUUID&, const PlugInUUID&) = default;
};
using PlugInUUIDRef = const PlugInUUID*;

// Parses "443ABAB8-E7B3-491A-B985-BEB9187030DB" (either case); false when malformed.
inline bool parsePlugInUUID(const char* text, PlugInUUID& out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '-') {
      const long pos = p - text;
      if (pos != 8 && pos != 13 && pos != 18 && pos != 23) return false;
      continue;
    }
    const int hi = hex(p[0]);
    const int lo = p[1] ? hex(p[1]) : -1;
    if (hi < 0 || lo < 0 || n == 16) return false;
    out.bytes[n++] = std::uint8_t(hi * 16 + lo);
    ++p;
  }
  return n == 16;
}

constexpr PlugInUUID kAudioServerPlugInTypeUUID{
    {0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}};
constexpr PlugInUUID kAudioServerPlugInDriverInterfaceUUID{
    {0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}};
constexpr PlugInUUID IUnknownUUID{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);

// I/O ------------------------------------------------------------------------------------------

constexpr std::uint32_t kAudioServerPlugInIOOperationThread = fourCC("thrd");
constexpr std::uint32_t kAudioServerPlugInIOOperationCycle = fourCC("cycl");
constexpr std::uint32_t kAudioServerPlugInIOOperationReadInput = fourCC("read");
constexpr std::uint32_t kAudioServerPlugInIOOperationConvertInput = fourCC("cinp");
constexpr std::uint32_t kAudioServerPlugInIOOperationProcessInput = fourCC("pinp");
constexpr std::uint32_t kAudioServerPlugInIOOperationProcessOutput = fourCC("pout");
constexpr std::uint32_t kAudioServerPlugInIOOperationMixOutput = fourCC("mixo");
constexpr std::uint32_t kAudioServerPlugInIOOperationProcessMix = fourCC("pmix");
constexpr std::uint32_t kAudioServerPlugInIOOperationConvertMix = fourCC("cmix");
constexpr std::uint32_t kAudioServerPlugInIOOperationWriteMix = fourCC("writ");

// One I/O cycle of a device. mInputTime is the time of the first frame of a ReadInput buffer,
// mOutputTime that of the first frame of a WriteMix buffer, mCurrentTime when the cycle began.
struct AudioServerPlugInIOCycleInfo {
  std::uint64_t mIOCycleCounter;
  std::uint32_t mNominalIOBufferFrameSize;
  AudioTimeStamp mInputTime;
  AudioTimeStamp mOutputTime;
  AudioTimeStamp mCurrentTime;
};

struct AudioServerPlugInClientInfo {
  std::uint32_t mClientID;
  pid_t mProcessID;
  Boolean mIsNativeEndian;
  PlugInStringRef mBundleID;
};

// The host's callbacks ---------------------------------------------------------------------------

struct AudioServerPlugInHostInterface;
using AudioServerPlugInHostRef = const AudioServerPlugInHostInterface*;

struct AudioServerPlugInHostInterface {
  // The listed properties of the object changed.
  OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID objectID, std::uint32_t numberAddresses,
                                const AudioObjectPropertyAddress* addresses);
  // Asks the host to stop I/O on the device and call PerformDeviceConfigurationChange with the
  // same action and info, then restart I/O.
  OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID deviceObjectID,
                                               std::uint64_t changeAction, void* changeInfo);
};

// The driver's table ----------------------------------------------------------------------------

struct AudioServerPlugInDriverInterface;
// The driver reference: a pointer to the pointer to the table.
using AudioServerPlugInDriverRef = AudioServerPlugInDriverInterface**;

struct AudioServerPlugInDriverInterface {
  void* _reserved;
  HRESULT (*QueryInterface)(void* driver, PlugInUUID interfaceUUID, void** outInterface);
  ULONG (*AddRef)(void* driver);
  ULONG (*Release)(void* driver);
  OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
  OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, const void* description,
                           const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
  OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
  OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                              const AudioServerPlugInClientInfo* clientInfo);
  OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                 const AudioServerPlugInClientInfo* clientInfo);
  OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                               std::uint64_t changeAction, void* changeInfo);
  OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                             std::uint64_t changeAction, void* changeInfo);
  Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                         const AudioObjectPropertyAddress* address);
  OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                 const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
  OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                  const AudioObjectPropertyAddress* address, std::uint32_t qualifierDataSize,
                                  const void* qualifierData, std::uint32_t* outDataSize);
  OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                              const AudioObjectPropertyAddress* address, std::uint32_t qualifierDataSize,
                              const void* qualifierData, std::uint32_t inDataSize, std::uint32_t* outDataSize,
                              void* outData);
  OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                              const AudioObjectPropertyAddress* address, std::uint32_t qualifierDataSize,
                              const void* qualifierData, std::uint32_t inDataSize, const void* inData);
  OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, std::uint32_t clientID);
  OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, std::uint32_t clientID);
  OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, std::uint32_t clientID,
                               double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed);
  OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                std::uint32_t clientID, std::uint32_t operationID, Boolean* outWillDo,
                                Boolean* outWillDoInPlace);
  OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                               std::uint32_t clientID, std::uint32_t operationID, std::uint32_t ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo);
  OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, AudioObjectID streamObjectID,
                            std::uint32_t clientID, std::uint32_t operationID, std::uint32_t ioBufferFrameSize,
                            const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer,
                            void* ioSecondaryBuffer);
  OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, std::uint32_t clientID,
                             std::uint32_t operationID, std::uint32_t ioBufferFrameSize,
                             const AudioServerPlugInIOCycleInfo* ioCycleInfo);
};

// The factory a bundle's Info.plist names: returns the driver reference (as void*) when asked for
// kAudioServerPlugInTypeUUID, else null. The allocator is opaque and may be null.
using AudioServerPlugInFactoryFunction = void* (*)(const void* allocator, PlugInUUIDRef requestedTypeUUID);

}  // namespace orvella::hal
