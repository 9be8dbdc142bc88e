// OrvellaMic: the audio-server plug-in that publishes the "Orvella Mic" input device and its
// hidden "Orvella Mic Feeder" output device, and loops what is played into the feeder out of the
// microphone through one ring on one clock.
//
// The file is in sections: state, factory and reference counting, basic operations, properties,
// I/O. All state lives in static storage for the life of the host process and starts from fixed
// values at every load; nothing is created or freed at run time.
//
// Threads and locks: the host calls every entry point from any of its threads, the I/O entry
// points (GetZeroTimeStamp, DoIOOperation) from its real-time I/O threads, possibly for both
// devices at once. gPlugIn_StateMutex guards the reference count and the control state;
// gDevice_IOMutex guards the clock and the ring. Order: state mutex, then I/O mutex, never the
// other way. The nominal rate is written under both, so either one suffices to read it. The host
// is called back only from blocks on the global queue, never inside one of its calls and never
// with a lock held.
#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/audioserver/AudioServerPlugIn.h"
#include "platform/system/SystemServices.h"

using namespace orvella::hal;

// Exported with C linkage and default visibility so that the loader, and a test that calls dlsym
// on this name, can find it; the definition at the end of the file is the only exported function.
extern "C" __attribute__((visibility("default"))) void* OrvellaMic_Create(const void* allocator,
                                                                          PlugInUUIDRef requestedTypeUUID);

namespace {

// ---------------------------------------------------------------------------------------------
// State

enum : AudioObjectID {
  // The object IDs run from 1 to 6 without gaps, and isObject depends on that. Each device owns
  // one stream: the mic device owns the input stream and the feeder device owns the output stream.
  kObject_PlugIn = 1,
  kObject_Box = 2,
  kObject_MicDevice = 3,
  kObject_MicInputStream = 4,
  kObject_FeederDevice = 5,
  kObject_FeederOutputStream = 6,
};

ORVELLA_PLUGIN_STRING(kManufacturer, "Orvella");
ORVELLA_PLUGIN_STRING(kResourceBundle, "");
ORVELLA_PLUGIN_STRING(kBox_UID, "OrvellaMicBox_UID");
ORVELLA_PLUGIN_STRING(kBox_DefaultName, "Orvella Mic Box");
ORVELLA_PLUGIN_STRING(kBox_ModelName, "Orvella Mic");
ORVELLA_PLUGIN_STRING(kBox_SerialNumber, "0001");
ORVELLA_PLUGIN_STRING(kBox_FirmwareVersion, "1.0");
ORVELLA_PLUGIN_STRING(kMic_UID, "OrvellaMicDevice_UID");
ORVELLA_PLUGIN_STRING(kMic_Name, "Orvella Mic");
ORVELLA_PLUGIN_STRING(kFeeder_UID, "OrvellaMicFeeder_UID");
ORVELLA_PLUGIN_STRING(kFeeder_Name, "Orvella Mic Feeder");
ORVELLA_PLUGIN_STRING(kDevice_ModelUID, "OrvellaMicModel_UID");
ORVELLA_PLUGIN_STRING(kMicInputStream_Name, "Orvella Mic Input");
ORVELLA_PLUGIN_STRING(kFeederOutputStream_Name, "Orvella Mic Feeder Output");

// Both devices report this one clock domain, which matches the single clock they share below.
constexpr std::uint32_t kDevice_ClockDomain = fourCC("OVMc");
// This value is only reported through the SafetyOffset property; the I/O code never reads it.
constexpr std::uint32_t kDevice_SafetyOffset = 256;
// The frames between two zero time stamps. GetZeroTimeStamp and PerformDeviceConfigurationChange
// multiply it by the host ticks per frame to get the period in host ticks.
constexpr std::uint32_t kDevice_ZeroTimeStampPeriod = 4096;
constexpr double kRate_44100 = 44100.0;
constexpr double kRate_48000 = 48000.0;
// Index 0 holds 44100 and index 1 holds 48000. RequestSampleRateChange hands out a pointer into
// this static array, because a pointer to a local would not live until the asynchronous block
// runs.
constexpr double theRates[] = {kRate_44100, kRate_48000};

// The ring holds this many stereo frames. Sample time t maps to slot t & kRing_Mask, so the size
// must stay a power of two and must agree with kRing_Mask.
constexpr std::uint32_t kRing_Frames = 16384;
// Equal to kRing_Frames - 1. For example, sample time 20000 lands in slot 20000 - 16384 = 3616.
constexpr std::uint64_t kRing_Mask = 0x3FFF;
// A write mixes into a slot only when that slot was last written no more than this many frames
// earlier, which is less than half a lap of the ring. A write landing on data from an earlier lap
// replaces it instead of adding to it.
constexpr std::int64_t kRing_MixWindow = 8191;
// The write time given to a slot that has never been written. For t = 0 the distance is 0 -
// (-16384) = 16384, which exceeds the mix window, so the first write to every slot overwrites it.
constexpr std::int64_t kRing_WriteTimeSentinel = -16384;

HRESULT OrvellaMic_QueryInterface(void* driver, PlugInUUID interfaceUUID, void** outInterface);
ULONG OrvellaMic_AddRef(void* driver);
ULONG OrvellaMic_Release(void* driver);
OSStatus OrvellaMic_Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
OSStatus OrvellaMic_CreateDevice(AudioServerPlugInDriverRef, const void*, const AudioServerPlugInClientInfo*,
                                 AudioObjectID*);
OSStatus OrvellaMic_DestroyDevice(AudioServerPlugInDriverRef, AudioObjectID);
OSStatus OrvellaMic_AddDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                    const AudioServerPlugInClientInfo*);
OSStatus OrvellaMic_RemoveDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                       const AudioServerPlugInClientInfo*);
OSStatus OrvellaMic_PerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                     std::uint64_t action, void* info);
OSStatus OrvellaMic_AbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                   std::uint64_t action, void* info);
Boolean OrvellaMic_HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                               const AudioObjectPropertyAddress* address);
OSStatus OrvellaMic_IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                                       const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
OSStatus OrvellaMic_GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                                        const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                        const void* qualifier, std::uint32_t* outSize);
OSStatus OrvellaMic_GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                                    const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t inSize, std::uint32_t* outSize,
                                    void* outData);
OSStatus OrvellaMic_SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t client,
                                    const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t inSize, const void* inData);
OSStatus OrvellaMic_StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client);
OSStatus OrvellaMic_StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client);
OSStatus OrvellaMic_GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                                     double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed);
OSStatus OrvellaMic_WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                      std::uint32_t client, std::uint32_t operation, Boolean* outWillDo,
                                      Boolean* outWillDoInPlace);
OSStatus OrvellaMic_BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                                     std::uint32_t operation, std::uint32_t frames,
                                     const AudioServerPlugInIOCycleInfo* cycleInfo);
OSStatus OrvellaMic_DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                                  std::uint32_t client, std::uint32_t operation, std::uint32_t frames,
                                  const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer,
                                  void* secondaryBuffer);
OSStatus OrvellaMic_EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t client,
                                   std::uint32_t operation, std::uint32_t frames,
                                   const AudioServerPlugInIOCycleInfo* cycleInfo);

// The entries must follow the interface's field order. The first slot is left null, and the rest
// are the entry points declared above.
AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    OrvellaMic_QueryInterface,
    OrvellaMic_AddRef,
    OrvellaMic_Release,
    OrvellaMic_Initialize,
    OrvellaMic_CreateDevice,
    OrvellaMic_DestroyDevice,
    OrvellaMic_AddDeviceClient,
    OrvellaMic_RemoveDeviceClient,
    OrvellaMic_PerformDeviceConfigurationChange,
    OrvellaMic_AbortDeviceConfigurationChange,
    OrvellaMic_HasProperty,
    OrvellaMic_IsPropertySettable,
    OrvellaMic_GetPropertyDataSize,
    OrvellaMic_GetPropertyData,
    OrvellaMic_SetPropertyData,
    OrvellaMic_StartIO,
    OrvellaMic_StopIO,
    OrvellaMic_GetZeroTimeStamp,
    OrvellaMic_WillDoIOOperation,
    OrvellaMic_BeginIOOperation,
    OrvellaMic_DoIOOperation,
    OrvellaMic_EndIOOperation,
};
// The host and the tests reach the table through two dereferences (**ref), so the reference is the
// address of this pointer, not of the table.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;
// The driver reference handed to the host: the address of the pointer to the table.
AudioServerPlugInDriverRef const gAudioServerPlugInDriverRef = &gAudioServerPlugInDriverInterfacePtr;

// Control state, guarded by gPlugIn_StateMutex.
pthread_mutex_t gPlugIn_StateMutex = PTHREAD_MUTEX_INITIALIZER;
// Saturates at both ends, at zero and at the uint32 maximum, and only the query and reference
// calls change it.
std::uint32_t gPlugIn_RefCount = 0;
// Set in Initialize and never cleared. While it is null, no notice is posted and no rate change is
// requested.
AudioServerPlugInHostRef gPlugIn_Host = nullptr;
// Starts acquired. While it is false, the box's device list reports no devices.
bool gBox_Acquired = true;
// Holds a reference retained when the name is set, which is released when the name is replaced.
PlugInStringRef gBox_Name = nullptr;  // null: the default name
// These flags are read only by the IsActive property and written only by SetPropertyData; the I/O
// path does not consult them.
bool gStream_Input_IsActive = true;
bool gStream_Output_IsActive = true;
// Each counter is StartIO calls minus StopIO calls for its device. When both are zero, nothing is
// running, and the next StartIO resets the clock and the ring.
std::uint64_t gMic_IOIsRunning = 0;
std::uint64_t gFeeder_IOIsRunning = 0;

// Clock and ring, guarded by gDevice_IOMutex (the rate also by the state mutex).
pthread_mutex_t gDevice_IOMutex = PTHREAD_MUTEX_INITIALIZER;
// Always 44100 or 48000, and changed only by PerformDeviceConfigurationChange, which holds both
// mutexes.
double gDevice_SampleRate = kRate_48000;
// Stays zero until Initialize calls computeHostTicksPerFrame, and is recomputed whenever the rate
// changes.
double gDevice_HostTicksPerFrame = 0.0;
// The clock is anchor + n periods in both host time and sample time. StartIO sets the anchors, and
// a rate change moves them forward to the last stamp reached.
std::uint64_t gDevice_AnchorHostTime = 0;
std::uint64_t gDevice_AnchorSampleTime = 0;
// The index of the last zero time stamp handed out after the anchor. GetZeroTimeStamp advances it
// by one at a time.
std::uint64_t gDevice_NumberTimeStamps = 0;
// Starts at 1 and skips 0 on wraparound. It changes whenever the timeline restarts or its rate
// changes, so the host can tell that the old time stamps no longer apply.
std::uint64_t gDevice_TimelineSeed = 1;
// Interleaved stereo floats: frame slot s holds left at 2s and right at 2s + 1, for 32768 floats
// in total.
float gRingBuffer[kRing_Frames * 2] = {};
// Builds at compile time the write-time table in which every slot is marked unwritten. clearRing
// reuses it at run time to reset the table.
constexpr std::array<std::int64_t, kRing_Frames> unwrittenRing() {
  std::array<std::int64_t, kRing_Frames> times{};
  for (auto& t : times) t = kRing_WriteTimeSentinel;
  return times;
}
// The sample time last written into each ring slot. writeMix compares against it to decide whether
// to add or to replace.
std::array<std::int64_t, kRing_Frames> gRingWriteTime = unwrittenRing();

// Holds the mutex from construction to destruction. Copying is deleted so that the mutex is never
// unlocked twice.
class Locked {
 public:
  explicit Locked(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Locked() { pthread_mutex_unlock(&m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pthread_mutex_t& m_;
};

// A driver is recognised only by the identity of its pointer: only the one reference handed out by
// the factory and QueryInterface is accepted.
bool isDriver(const void* driver) { return driver == gAudioServerPlugInDriverRef; }
bool isDevice(AudioObjectID id) { return id == kObject_MicDevice || id == kObject_FeederDevice; }
// Depends on the object IDs being contiguous from 1 to 6.
bool isObject(AudioObjectID id) { return id >= kObject_PlugIn && id <= kObject_FeederOutputStream; }
bool isStream(AudioObjectID id) { return id == kObject_MicInputStream || id == kObject_FeederOutputStream; }

// ---------------------------------------------------------------------------------------------
// Clock and ring helpers (gDevice_IOMutex held)

void computeHostTicksPerFrame() {
  std::uint32_t numerator = 1, denominator = 1;
  // The host time base gives the ratio between host ticks and nanoseconds. The caller holds the
  // I/O mutex, since the result feeds the clock.
  OrvellaSystem_HostTimeBase(&numerator, &denominator);
  // Ticks per frame = (denominator / numerator) × 1e9 / rate. With a 1/1 time base at 48000 Hz
  // this is 1e9 / 48000 ≈ 20833.3 ticks per frame, so one 4096-frame period is about 85,333,333
  // ticks.
  gDevice_HostTicksPerFrame =
      (double(denominator) / double(numerator)) * 1'000'000'000.0 / gDevice_SampleRate;
}

void clearRing() {
  // Silences every slot and marks it unwritten, so the next write to each slot overwrites instead
  // of mixing. The caller holds the I/O mutex.
  std::memset(gRingBuffer, 0, sizeof gRingBuffer);
  gRingWriteTime = unwrittenRing();
}

void advanceSeed() {
  // Wrapping from the maximum to 0 is turned into 1, so the seed is never 0.
  ++gDevice_TimelineSeed;
  if (gDevice_TimelineSeed == 0) gDevice_TimelineSeed = 1;
}

// ---------------------------------------------------------------------------------------------
// Notices and host requests, sent from the global queue with no lock held

struct Notice {
  // A notice is a static record that sendNotice walks as a list. It holds one PropertiesChanged
  // call with up to two addresses, and next links to the following call.
  AudioObjectID object;
  std::uint32_t count;
  AudioObjectPropertyAddress addresses[2];
  // Null ends the chain. The notices are static constants, so they outlive the asynchronous block
  // that reads them.
  const Notice* next;
};

// Every notice names a global-scope, main-element address, which is the only element that
// HasProperty accepts.
constexpr AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

const Notice kNotice_BoxName{kObject_Box, 1, {globalAddress(kAudioObjectPropertyName)}, nullptr};
const Notice kNotice_PlugInDevices{kObject_PlugIn, 1, {globalAddress(kAudioPlugInPropertyDeviceList)}, nullptr};
// Acquiring or releasing the box changes the box's acquired flag, the box's device list and,
// through the link, the plug-in's device list: three addresses across two calls.
const Notice kNotice_BoxAcquired{
    kObject_Box, 2, {globalAddress(kAudioBoxPropertyAcquired), globalAddress(kAudioBoxPropertyDeviceList)},
    &kNotice_PlugInDevices};
const Notice kNotice_InputActive{kObject_MicInputStream, 1, {globalAddress(kAudioStreamPropertyIsActive)}, nullptr};
const Notice kNotice_OutputActive{
    kObject_FeederOutputStream, 1, {globalAddress(kAudioStreamPropertyIsActive)}, nullptr};

// The host pointer is read under the state mutex, so sendNotice and requestRateChange never touch
// the host with a lock held.
AudioServerPlugInHostRef currentHost() {
  Locked state(gPlugIn_StateMutex);
  return gPlugIn_Host;
}

// Runs on the global queue, outside any host call. It sends nothing when there is no host or the
// host has no PropertiesChanged callback.
void sendNotice(void* work) {
  AudioServerPlugInHostRef host = currentHost();
  if (!host || !host->PropertiesChanged) return;
  for (auto* n = static_cast<const Notice*>(work); n; n = n->next) {
    host->PropertiesChanged(host, n->object, n->count, n->addresses);
  }
}

// The notice travels as a void pointer. const_cast only satisfies that parameter type, and
// sendNotice treats the pointer as const again.
void postNotice(const Notice& notice) {
  OrvellaSystem_DispatchGlobalAsync(const_cast<Notice*>(&notice), &sendNotice);
}

void requestRateChange(void* work) {
  // The action carries the rate as a whole number, 44100 or 48000, which
  // PerformDeviceConfigurationChange checks for before applying it.
  const auto rate = static_cast<std::uint64_t>(*static_cast<const double*>(work));
  AudioServerPlugInHostRef host = currentHost();
  if (!host || !host->RequestDeviceConfigurationChange) return;
  // Both devices are asked, because they share one clock and one rate. The rate itself changes
  // only when the host calls PerformDeviceConfigurationChange back.
  host->RequestDeviceConfigurationChange(host, kObject_MicDevice, rate, nullptr);
  host->RequestDeviceConfigurationChange(host, kObject_FeederDevice, rate, nullptr);
}

// Any rate other than the two supported ones fails here. A supported rate only schedules a
// request, so the call returns before the rate changes.
OSStatus OrvellaMic_RequestSampleRateChange(double rate) {
  if (rate != kRate_44100 && rate != kRate_48000) return kAudioHardwareIllegalOperationError;
  {
    Locked state(gPlugIn_StateMutex);
    // No request is made when the rate is already current or there is no host to ask, and the call
    // still returns success.
    if (rate == gDevice_SampleRate || gPlugIn_Host == nullptr) return kAudioHardwareNoError;
  }
  // Points at the static theRates entry that equals rate, so that the block can read it after this
  // call returns.
  const double* work = rate == kRate_44100 ? &theRates[0] : &theRates[1];
  OrvellaSystem_DispatchGlobalAsync(const_cast<double*>(work), &requestRateChange);
  return kAudioHardwareNoError;
}

// ---------------------------------------------------------------------------------------------
// Factory, reference counting and basic operations

HRESULT OrvellaMic_QueryInterface(void* driver, PlugInUUID interfaceUUID, void** outInterface) {
  // Both interfaces answer with the same driver reference and count one more reference, saturating
  // at the uint32 maximum. Any other interface gets E_NOINTERFACE without touching the count.
  if (!isDriver(driver) || outInterface == nullptr) return kAudioHardwareIllegalOperationError;
  if (interfaceUUID == IUnknownUUID || interfaceUUID == kAudioServerPlugInDriverInterfaceUUID) {
    Locked state(gPlugIn_StateMutex);
    if (gPlugIn_RefCount < std::numeric_limits<std::uint32_t>::max()) ++gPlugIn_RefCount;
    *outInterface = gAudioServerPlugInDriverRef;
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG OrvellaMic_AddRef(void* driver) {
  if (!isDriver(driver)) return 0;
  Locked state(gPlugIn_StateMutex);
  if (gPlugIn_RefCount < std::numeric_limits<std::uint32_t>::max()) ++gPlugIn_RefCount;
  return gPlugIn_RefCount;
}

// Reaching zero only stops the count from going lower; a Release at zero leaves it at zero.
ULONG OrvellaMic_Release(void* driver) {
  if (!isDriver(driver)) return 0;
  Locked state(gPlugIn_StateMutex);
  if (gPlugIn_RefCount > 0) --gPlugIn_RefCount;
  // Nothing is torn down at zero: the state stays for the life of the host.
  return gPlugIn_RefCount;
}

// Records the host for later notices and requests, then computes the clock's tick rate for the
// starting rate of 48000.
OSStatus OrvellaMic_Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) {
  if (!isDriver(driver)) return kAudioHardwareBadObjectError;
  Locked state(gPlugIn_StateMutex);
  gPlugIn_Host = host;
  // Taken while the state mutex is still held, which keeps the file's lock order of state mutex
  // first and I/O mutex second.
  Locked io(gDevice_IOMutex);
  computeHostTicksPerFrame();
  return kAudioHardwareNoError;
}

// The device set is fixed, so creating and destroying devices is refused.
OSStatus OrvellaMic_CreateDevice(AudioServerPlugInDriverRef, const void*, const AudioServerPlugInClientInfo*,
                                 AudioObjectID*) {
  return kAudioHardwareUnsupportedOperationError;
}

OSStatus OrvellaMic_DestroyDevice(AudioServerPlugInDriverRef, AudioObjectID) {
  return kAudioHardwareUnsupportedOperationError;
}

// Accepts only this driver and the two device IDs; any other object, streams included, gives a
// bad-object error.
OSStatus validateDevice(const void* driver, AudioObjectID device) {
  return isDriver(driver) && isDevice(device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus OrvellaMic_AddDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                    const AudioServerPlugInClientInfo*) {
  return validateDevice(driver, device);
}

OSStatus OrvellaMic_RemoveDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                       const AudioServerPlugInClientInfo*) {
  return validateDevice(driver, device);
}

// These host notifications need no work from this driver, so they only validate their arguments.
OSStatus OrvellaMic_AbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                   std::uint64_t, void*) {
  return validateDevice(driver, device);
}

OSStatus OrvellaMic_BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t,
                                     std::uint32_t, std::uint32_t, const AudioServerPlugInIOCycleInfo*) {
  return validateDevice(driver, device);
}

OSStatus OrvellaMic_EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t,
                                   std::uint32_t, std::uint32_t, const AudioServerPlugInIOCycleInfo*) {
  return validateDevice(driver, device);
}

// ---------------------------------------------------------------------------------------------
// Properties

AudioObjectPropertyScope deviceOwnScope(AudioObjectID device) {
  // Mic → input scope, feeder → output scope. It selects the scope in which the stereo properties
  // exist and in which the streams are listed.
  return device == kObject_MicDevice ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
}

bool OrvellaMic_PlugIn_HasProperty(AudioObjectPropertySelector selector) {
  switch (selector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyManufacturer:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioPlugInPropertyBoxList:
    case kAudioPlugInPropertyDeviceList:
    case kAudioPlugInPropertyTranslateUIDToBox:
    case kAudioPlugInPropertyTranslateUIDToDevice:
    case kAudioPlugInPropertyResourceBundle:
      return true;
  }
  return false;
}

bool OrvellaMic_Box_HasProperty(AudioObjectPropertySelector selector) {
  switch (selector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyModelName:
    case kAudioObjectPropertyManufacturer:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioObjectPropertyIdentify:
    case kAudioObjectPropertySerialNumber:
    case kAudioObjectPropertyFirmwareVersion:
    case kAudioBoxPropertyBoxUID:
    case kAudioBoxPropertyTransportType:
    case kAudioBoxPropertyHasAudio:
    case kAudioBoxPropertyHasVideo:
    case kAudioBoxPropertyHasMIDI:
    case kAudioBoxPropertyIsProtected:
    case kAudioBoxPropertyAcquired:
    case kAudioBoxPropertyAcquisitionFailed:
    case kAudioBoxPropertyDeviceList:
      return true;
  }
  return false;
}

// Every selector here exists in any scope except the two stereo properties, which exist only in
// the device's own scope.
bool OrvellaMic_Device_HasProperty(AudioObjectID device, const AudioObjectPropertyAddress& address) {
  switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyManufacturer:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioObjectPropertyControlList:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
    case kAudioDevicePropertyTransportType:
    case kAudioDevicePropertyRelatedDevices:
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyIsHidden:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyZeroTimeStampPeriod:
    case kAudioDevicePropertyStreams:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyAvailableNominalSampleRates:
      return true;
    // For example, the mic device has PreferredChannelsForStereo in the input scope, but not in
    // the output scope.
    case kAudioDevicePropertyPreferredChannelsForStereo:
    case kAudioDevicePropertyPreferredChannelLayout:
      return address.mScope == deviceOwnScope(device);
  }
  return false;
}

bool OrvellaMic_Stream_HasProperty(AudioObjectPropertySelector selector) {
  switch (selector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyName:
    case kAudioStreamPropertyIsActive:
    case kAudioStreamPropertyDirection:
    case kAudioStreamPropertyTerminalType:
    case kAudioStreamPropertyStartingChannel:
    case kAudioStreamPropertyLatency:
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat:
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats:
      return true;
  }
  return false;
}

// Whether the object has the property, whatever the element.
bool objectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  // The property tables split by object kind. Both devices share one table, and both streams share
  // another.
  switch (object) {
    case kObject_PlugIn: return OrvellaMic_PlugIn_HasProperty(address.mSelector);
    case kObject_Box: return OrvellaMic_Box_HasProperty(address.mSelector);
    case kObject_MicDevice:
    case kObject_FeederDevice: return OrvellaMic_Device_HasProperty(object, address);
    case kObject_MicInputStream:
    case kObject_FeederOutputStream: return OrvellaMic_Stream_HasProperty(address.mSelector);
  }
  return false;
}

// Only the box's acquired flag, identify and name, the devices' nominal rate, and the streams'
// active flag and formats can be set. The plug-in has no settable property.
bool isSettable(AudioObjectID object, AudioObjectPropertySelector selector) {
  if (object == kObject_Box) {
    return selector == kAudioBoxPropertyAcquired || selector == kAudioObjectPropertyIdentify ||
           selector == kAudioObjectPropertyName;
  }
  if (isDevice(object)) return selector == kAudioDevicePropertyNominalSampleRate;
  if (isStream(object)) {
    return selector == kAudioStreamPropertyIsActive || selector == kAudioStreamPropertyVirtualFormat ||
           selector == kAudioStreamPropertyPhysicalFormat;
  }
  return false;
}

// The fields in order are rate, linear PCM, packed float, 8 bytes per packet, 1 frame per packet,
// 8 bytes per frame, 2 channels, 32 bits and 0 reserved: one frame is two interleaved 32-bit
// floats.
AudioStreamBasicDescription streamFormat(double rate) {
  return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                     8, 1, 8, 2, 32, 0};
}

// The state mutex alone is enough to read the rate, because writes to it hold both mutexes.
double currentRate() {
  Locked state(gPlugIn_StateMutex);
  return gDevice_SampleRate;
}

// A device lists its one stream in the global scope and in its own scope. In the other scope the
// list is empty.
bool deviceListsStreams(AudioObjectID device, AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeGlobal || scope == deviceOwnScope(device);
}

bool boxAcquired() {
  Locked state(gPlugIn_StateMutex);
  return gBox_Acquired;
}

constexpr std::uint32_t kStringSize = sizeof(PlugInStringRef);

// The size of the property's value; the object is known to have it.
std::uint32_t propertySize(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  // Each size here must match what the matching GetPropertyData branch writes, because hosts size
  // their buffers from this answer.
  const auto selector = address.mSelector;
  switch (object) {
    case kObject_PlugIn:
      switch (selector) {
        case kAudioObjectPropertyManufacturer:
        case kAudioPlugInPropertyResourceBundle: return kStringSize;
        case kAudioObjectPropertyOwnedObjects: return 3 * sizeof(AudioObjectID);
        case kAudioPlugInPropertyDeviceList: return 2 * sizeof(AudioObjectID);
      }
      // In each branch the selectors not named are 32-bit values: class IDs, owners, flags and
      // counts.
      return 4;
    case kObject_Box:
      switch (selector) {
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyModelName:
        case kAudioObjectPropertyManufacturer:
        case kAudioObjectPropertySerialNumber:
        case kAudioObjectPropertyFirmwareVersion:
        case kAudioBoxPropertyBoxUID: return kStringSize;
        // The box owns no objects, and its device list drops to zero entries while it is released,
        // just as the box's GetPropertyData does.
        case kAudioObjectPropertyOwnedObjects: return 0;
        case kAudioBoxPropertyDeviceList: return boxAcquired() ? 2 * sizeof(AudioObjectID) : 0;
      }
      return 4;
    case kObject_MicDevice:
    case kObject_FeederDevice:
      switch (selector) {
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyManufacturer:
        case kAudioDevicePropertyDeviceUID:
        case kAudioDevicePropertyModelUID: return kStringSize;
        case kAudioObjectPropertyOwnedObjects:
        case kAudioDevicePropertyStreams:
          // For example, the feeder device queried in the input scope reports 0 bytes, and in the
          // output or global scope it reports 4.
          return deviceListsStreams(object, address.mScope) ? sizeof(AudioObjectID) : 0;
        case kAudioObjectPropertyControlList: return 0;
        case kAudioDevicePropertyRelatedDevices: return 2 * sizeof(AudioObjectID);
        case kAudioDevicePropertyNominalSampleRate: return sizeof(double);
        case kAudioDevicePropertyAvailableNominalSampleRates: return 2 * sizeof(AudioValueRange);
        case kAudioDevicePropertyPreferredChannelsForStereo: return 2 * sizeof(std::uint32_t);
        // This size holds a layout with its inline description plus one more description, as the
        // static_assert in the device getter requires.
        case kAudioDevicePropertyPreferredChannelLayout: return audioChannelLayoutSize(2);
      }
      return 4;
    default:  // streams
      switch (selector) {
        case kAudioObjectPropertyName: return kStringSize;
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat: return sizeof(AudioStreamBasicDescription);
        case kAudioStreamPropertyAvailableVirtualFormats:
        case kAudioStreamPropertyAvailablePhysicalFormats: return 2 * sizeof(AudioStreamRangedDescription);
      }
      return 4;
  }
}

// Writers for GetPropertyData. Fixed-size values need room for the whole value; lists are cut to
// the whole entries that fit.
class PropertyOut {
 public:
  // Wraps the caller's buffer. inSize is its capacity, and on success outSize receives the bytes
  // written.
  PropertyOut(std::uint32_t inSize, std::uint32_t* outSize, void* outData)
      : inSize_(inSize), outSize_(outSize), outData_(static_cast<unsigned char*>(outData)) {}

  template <class T>
  OSStatus value(const T& v) {
    // A buffer smaller than the whole value fails with a size error, and nothing is written to it.
    if (inSize_ < sizeof(T)) return kAudioHardwareBadPropertySizeError;
    std::memcpy(outData_, &v, sizeof(T));
    *outSize_ = sizeof(T);
    return kAudioHardwareNoError;
  }
  OSStatus u32(std::uint32_t v) { return value(v); }
  OSStatus string(PlugInStringRef s) { return value(s); }

  template <class T>
  OSStatus list(const T* items, std::uint32_t count) {
    // Cut to whole entries: with inSize 6 and 4-byte IDs, n is 1, so 4 bytes are written and
    // outSize is 4. A count of zero copies nothing, so a null list is accepted.
    std::uint32_t n = inSize_ / sizeof(T);
    if (n > count) n = count;
    if (n > 0) std::memcpy(outData_, items, n * sizeof(T));
    *outSize_ = n * sizeof(T);
    return kAudioHardwareNoError;
  }

 private:
  std::uint32_t inSize_;
  std::uint32_t* outSize_;
  unsigned char* outData_;
};

constexpr AudioObjectID kBothDevices[] = {kObject_MicDevice, kObject_FeederDevice};

// Maps a string reference passed in the qualifier to the ID with an equal string, and gives
// kAudioObjectUnknown when nothing matches. uids and ids are parallel arrays of length count.
OSStatus translateUID(const void* qualifier, std::uint32_t qualifierSize, std::uint32_t inSize, PropertyOut& out,
                      const PlugInString* const* uids, const AudioObjectID* ids, int count) {
  // The answer is a single ID, and the qualifier must hold exactly one string reference.
  if (inSize < sizeof(AudioObjectID) || qualifierSize != kStringSize || qualifier == nullptr) {
    return kAudioHardwareBadPropertySizeError;
  }
  PlugInStringRef wanted = nullptr;
  // Copied byte by byte, because the qualifier buffer need not be aligned for a pointer.
  std::memcpy(&wanted, qualifier, sizeof wanted);
  AudioObjectID found = kAudioObjectUnknown;
  if (wanted) {
    for (int i = 0; i < count; ++i) {
      // A null reference matches nothing. The strings compared are distinct, so at most one of
      // them matches.
      if (PlugInStringEqual(wanted, uids[i])) found = ids[i];
    }
  }
  return out.u32(found);
}

OSStatus OrvellaMic_PlugIn_GetPropertyData(const AudioObjectPropertyAddress& address, std::uint32_t qualifierSize,
                                           const void* qualifier, std::uint32_t inSize, PropertyOut& out) {
  switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return out.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return out.u32(kAudioPlugInClassID);
    case kAudioObjectPropertyOwner: return out.u32(kAudioObjectUnknown);
    case kAudioObjectPropertyManufacturer: return out.string(&kManufacturer);
    // The plug-in owns the box and both devices. The streams belong to the devices, not to the
    // plug-in.
    case kAudioObjectPropertyOwnedObjects: {
      constexpr AudioObjectID owned[] = {kObject_Box, kObject_MicDevice, kObject_FeederDevice};
      return out.list(owned, 3);
    }
    case kAudioPlugInPropertyBoxList: {
      constexpr AudioObjectID boxes[] = {kObject_Box};
      return out.list(boxes, 1);
    }
    case kAudioPlugInPropertyDeviceList: return out.list(kBothDevices, 2);
    case kAudioPlugInPropertyTranslateUIDToBox: {
      const PlugInString* uids[] = {&kBox_UID};
      const AudioObjectID ids[] = {kObject_Box};
      return translateUID(qualifier, qualifierSize, inSize, out, uids, ids, 1);
    }
    case kAudioPlugInPropertyTranslateUIDToDevice: {
      const PlugInString* uids[] = {&kMic_UID, &kFeeder_UID};
      return translateUID(qualifier, qualifierSize, inSize, out, uids, kBothDevices, 2);
    }
    case kAudioPlugInPropertyResourceBundle: return out.string(&kResourceBundle);
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus OrvellaMic_Box_GetPropertyData(const AudioObjectPropertyAddress& address, PropertyOut& out) {
  switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return out.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return out.u32(kAudioBoxClassID);
    case kAudioObjectPropertyOwner: return out.u32(kObject_PlugIn);
    case kAudioObjectPropertyName: {
      Locked state(gPlugIn_StateMutex);
      // With no name set, the static default is returned without being retained. A set name gets
      // one retain for each successful read.
      if (gBox_Name == nullptr) return out.string(&kBox_DefaultName);
      const OSStatus status = out.string(gBox_Name);
      // The caller owns what it receives: hand out a reference of its own.
      if (status == kAudioHardwareNoError) PlugInStringRetain(gBox_Name);
      return status;
    }
    case kAudioObjectPropertyModelName: return out.string(&kBox_ModelName);
    case kAudioObjectPropertyManufacturer: return out.string(&kManufacturer);
    case kAudioObjectPropertyOwnedObjects: return out.list<AudioObjectID>(nullptr, 0);
    case kAudioObjectPropertyIdentify: return out.u32(0);
    case kAudioObjectPropertySerialNumber: return out.string(&kBox_SerialNumber);
    case kAudioObjectPropertyFirmwareVersion: return out.string(&kBox_FirmwareVersion);
    case kAudioBoxPropertyBoxUID: return out.string(&kBox_UID);
    case kAudioBoxPropertyTransportType: return out.u32(kAudioDeviceTransportTypeVirtual);
    case kAudioBoxPropertyHasAudio: return out.u32(1);
    case kAudioBoxPropertyHasVideo:
    case kAudioBoxPropertyHasMIDI:
    case kAudioBoxPropertyIsProtected:
    case kAudioBoxPropertyAcquisitionFailed: return out.u32(0);
    case kAudioBoxPropertyAcquired: return out.u32(boxAcquired() ? 1 : 0);
    // While the box is released the list is empty, whatever room the caller gives.
    case kAudioBoxPropertyDeviceList: return out.list(kBothDevices, boxAcquired() ? 2 : 0);
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus OrvellaMic_Device_GetPropertyData(AudioObjectID device, const AudioObjectPropertyAddress& address,
                                           PropertyOut& out) {
  const bool mic = device == kObject_MicDevice;
  switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return out.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return out.u32(kAudioDeviceClassID);
    case kAudioObjectPropertyOwner: return out.u32(kObject_PlugIn);
    case kAudioObjectPropertyName: return out.string(mic ? &kMic_Name : &kFeeder_Name);
    case kAudioObjectPropertyManufacturer: return out.string(&kManufacturer);
    case kAudioObjectPropertyOwnedObjects:
    case kAudioDevicePropertyStreams: {
      const AudioObjectID stream = mic ? kObject_MicInputStream : kObject_FeederOutputStream;
      // In the device's other scope the count is 0, so the list comes back empty.
      return out.list(&stream, deviceListsStreams(device, address.mScope) ? 1 : 0);
    }
    case kAudioObjectPropertyControlList: return out.list<AudioObjectID>(nullptr, 0);
    case kAudioDevicePropertyDeviceUID: return out.string(mic ? &kMic_UID : &kFeeder_UID);
    case kAudioDevicePropertyModelUID: return out.string(&kDevice_ModelUID);
    case kAudioDevicePropertyTransportType: return out.u32(kAudioDeviceTransportTypeVirtual);
    case kAudioDevicePropertyRelatedDevices: return out.list(kBothDevices, 2);
    case kAudioDevicePropertyClockDomain: return out.u32(kDevice_ClockDomain);
    case kAudioDevicePropertyDeviceIsAlive: return out.u32(1);
    case kAudioDevicePropertyDeviceIsRunning: {
      Locked state(gPlugIn_StateMutex);
      // Running when at least one StartIO on this device has not yet been matched by a StopIO.
      return out.u32((mic ? gMic_IOIsRunning : gFeeder_IOIsRunning) > 0 ? 1 : 0);
    }
    case kAudioDevicePropertyDeviceCanBeDefaultDevice: return out.u32(mic ? 1 : 0);
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice: return out.u32(0);
    // Only the mic is visible and can become a default device. The feeder is hidden and only
    // receives audio to loop back.
    case kAudioDevicePropertyIsHidden: return out.u32(mic ? 0 : 1);
    case kAudioDevicePropertyLatency: return out.u32(0);
    case kAudioDevicePropertySafetyOffset: return out.u32(kDevice_SafetyOffset);
    case kAudioDevicePropertyZeroTimeStampPeriod: return out.u32(kDevice_ZeroTimeStampPeriod);
    case kAudioDevicePropertyNominalSampleRate: return out.value(currentRate());
    case kAudioDevicePropertyAvailableNominalSampleRates: {
      const AudioValueRange ranges[] = {{kRate_44100, kRate_44100}, {kRate_48000, kRate_48000}};
      return out.list(ranges, 2);
    }
    case kAudioDevicePropertyPreferredChannelsForStereo: {
      const std::uint32_t pair[2] = {1, 2};
      return out.value(pair);
    }
    case kAudioDevicePropertyPreferredChannelLayout: {
      // AudioChannelLayout has room for one description inline. The second description follows it
      // in the struct, so the struct has the layout of a two-description layout.
      struct {
        AudioChannelLayout layout;
        AudioChannelDescription second;
      } stereo{};
      static_assert(sizeof(stereo) == audioChannelLayoutSize(2));
      stereo.layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
      // The value-initialised struct leaves every other field zero, and only the tag, the count
      // and the two labels are filled in.
      stereo.layout.mNumberChannelDescriptions = 2;
      stereo.layout.mChannelDescriptions[0].mChannelLabel = kAudioChannelLabel_Left;
      stereo.second.mChannelLabel = kAudioChannelLabel_Right;
      return out.value(stereo);
    }
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus OrvellaMic_Stream_GetPropertyData(AudioObjectID stream, const AudioObjectPropertyAddress& address,
                                           PropertyOut& out) {
  const bool input = stream == kObject_MicInputStream;
  switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return out.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return out.u32(kAudioStreamClassID);
    case kAudioObjectPropertyOwner: return out.u32(input ? kObject_MicDevice : kObject_FeederDevice);
    case kAudioObjectPropertyName: return out.string(input ? &kMicInputStream_Name : &kFeederOutputStream_Name);
    case kAudioStreamPropertyIsActive: {
      Locked state(gPlugIn_StateMutex);
      return out.u32((input ? gStream_Input_IsActive : gStream_Output_IsActive) ? 1 : 0);
    }
    // Direction 1 marks the input stream and 0 marks the output stream.
    case kAudioStreamPropertyDirection: return out.u32(input ? 1 : 0);
    case kAudioStreamPropertyTerminalType:
      return out.u32(input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
    case kAudioStreamPropertyStartingChannel: return out.u32(1);
    case kAudioStreamPropertyLatency: return out.u32(0);
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat: return out.value(streamFormat(currentRate()));
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats: {
      AudioStreamRangedDescription formats[2];
      // One format for each supported rate, each with a single-point rate range: 44100 to 44100,
      // and 48000 to 48000.
      for (int i = 0; i < 2; ++i) formats[i] = {streamFormat(theRates[i]), {theRates[i], theRates[i]}};
      return out.list(formats, 2);
    }
  }
  return kAudioHardwareUnknownPropertyError;
}

Boolean OrvellaMic_HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                               const AudioObjectPropertyAddress* address) {
  // Only the main element is accepted. Any other element, an unknown object or a null address
  // gives false instead of an error.
  if (!isDriver(driver) || address == nullptr || address->mElement != kAudioObjectPropertyElementMain ||
      !isObject(object)) {
    return false;
  }
  return objectHasProperty(object, *address);
}

OSStatus OrvellaMic_IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                       const AudioObjectPropertyAddress* address, Boolean* outIsSettable) {
  // The checks run in order: driver, null pointers, object, then property, so each failure gives
  // its own error.
  if (!isDriver(driver)) return kAudioHardwareBadObjectError;
  if (address == nullptr || outIsSettable == nullptr) return kAudioHardwareIllegalOperationError;
  if (!isObject(object)) return kAudioHardwareBadObjectError;
  if (!objectHasProperty(object, *address)) return kAudioHardwareUnknownPropertyError;
  *outIsSettable = isSettable(object, address->mSelector);
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                        const AudioObjectPropertyAddress* address, std::uint32_t, const void*,
                                        std::uint32_t* outSize) {
  if (!isDriver(driver)) return kAudioHardwareBadObjectError;
  if (address == nullptr || outSize == nullptr) return kAudioHardwareIllegalOperationError;
  if (!isObject(object)) return kAudioHardwareBadObjectError;
  if (!objectHasProperty(object, *address)) return kAudioHardwareUnknownPropertyError;
  *outSize = propertySize(object, *address);
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                    const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                    const void* qualifier, std::uint32_t inSize, std::uint32_t* outSize,
                                    void* outData) {
  if (!isDriver(driver)) return kAudioHardwareBadObjectError;
  if (address == nullptr || outSize == nullptr) return kAudioHardwareIllegalOperationError;
  // A null buffer is allowed only with zero capacity. Then a fixed value fails with a size error
  // and a list writes nothing.
  if (outData == nullptr && inSize != 0) return kAudioHardwareIllegalOperationError;
  if (!isObject(object)) return kAudioHardwareBadObjectError;
  if (!objectHasProperty(object, *address)) return kAudioHardwareUnknownPropertyError;
  PropertyOut out(inSize, outSize, outData);
  // objectHasProperty has already rejected unknown objects, so the default branch only ever
  // receives a stream.
  switch (object) {
    case kObject_PlugIn: return OrvellaMic_PlugIn_GetPropertyData(*address, qualifierSize, qualifier, inSize, out);
    case kObject_Box: return OrvellaMic_Box_GetPropertyData(*address, out);
    case kObject_MicDevice:
    case kObject_FeederDevice: return OrvellaMic_Device_GetPropertyData(object, *address, out);
    default: return OrvellaMic_Stream_GetPropertyData(object, *address, out);
  }
}

// Reads through memcpy because the host's input buffer need not be aligned for T.
template <class T>
T readValue(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Takes a 4-byte value, where any nonzero value means true, stores it under the state mutex, and
// posts the notice after the mutex is released.
OSStatus setFlag(bool& flag, std::uint32_t inSize, const void* inData, const Notice& notice) {
  if (inSize != sizeof(std::uint32_t) || inData == nullptr) return kAudioHardwareBadPropertySizeError;
  const bool value = readValue<std::uint32_t>(inData) != 0;
  bool notify = false;
  {
    Locked state(gPlugIn_StateMutex);
    // A notice goes out only when the value changes and there is a host to tell.
    notify = flag != value && gPlugIn_Host != nullptr;
    flag = value;
  }
  if (notify) postNotice(notice);
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t,
                                    const AudioObjectPropertyAddress* address, std::uint32_t, const void*,
                                    std::uint32_t inSize, const void* inData) {
  if (!isDriver(driver)) return kAudioHardwareBadObjectError;
  if (address == nullptr) return kAudioHardwareIllegalOperationError;
  if (!isObject(object)) return kAudioHardwareBadObjectError;
  const auto selector = address->mSelector;

  // Every plug-in property is read-only. A known one gives unsupported operation, and an unknown
  // one gives unknown property.
  if (object == kObject_PlugIn) {
    return objectHasProperty(object, *address) ? kAudioHardwareUnsupportedOperationError
                                               : kAudioHardwareUnknownPropertyError;
  }
  if (object == kObject_Box) {
    switch (selector) {
      case kAudioBoxPropertyAcquired: return setFlag(gBox_Acquired, inSize, inData, kNotice_BoxAcquired);
      case kAudioObjectPropertyIdentify:
        // Identify accepts any 4-byte value and does nothing else.
        return inSize == sizeof(std::uint32_t) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
      case kAudioObjectPropertyName: {
        if (inSize != kStringSize || inData == nullptr) return kAudioHardwareBadPropertySizeError;
        const auto name = readValue<PlugInStringRef>(inData);
        bool notify = false;
        {
          Locked state(gPlugIn_StateMutex);
          // The old name is released and the new one retained under the same lock, so a concurrent
          // read never sees a released name. A notice is posted even when the new name equals the
          // old one.
          PlugInStringRelease(gBox_Name);
          gBox_Name = PlugInStringRetain(name);
          notify = gPlugIn_Host != nullptr;
        }
        if (notify) postNotice(kNotice_BoxName);
        return kAudioHardwareNoError;
      }
    }
    return kAudioHardwareUnknownPropertyError;
  }
  if (isDevice(object)) {
    if (selector != kAudioDevicePropertyNominalSampleRate) return kAudioHardwareUnknownPropertyError;
    if (inSize != sizeof(double) || inData == nullptr) return kAudioHardwareBadPropertySizeError;
    // The new rate takes effect only after the host accepts the request and calls
    // PerformDeviceConfigurationChange.
    return OrvellaMic_RequestSampleRateChange(readValue<double>(inData));
  }
  // Streams.
  const bool input = object == kObject_MicInputStream;
  switch (selector) {
    case kAudioStreamPropertyIsActive:
      return setFlag(input ? gStream_Input_IsActive : gStream_Output_IsActive, inSize, inData,
                     input ? kNotice_InputActive : kNotice_OutputActive);
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat: {
      if (inSize != sizeof(AudioStreamBasicDescription) || inData == nullptr) {
        return kAudioHardwareBadPropertySizeError;
      }
      const auto format = readValue<AudioStreamBasicDescription>(inData);
      // The expected format is built at the requested rate, so only the rate may differ from the
      // fixed layout, and it must be one of the two supported rates.
      const auto fixed = streamFormat(format.mSampleRate);
      if (format.mFormatID != fixed.mFormatID || format.mFormatFlags != fixed.mFormatFlags ||
          format.mBytesPerPacket != fixed.mBytesPerPacket || format.mFramesPerPacket != fixed.mFramesPerPacket ||
          format.mBytesPerFrame != fixed.mBytesPerFrame || format.mChannelsPerFrame != fixed.mChannelsPerFrame ||
          format.mBitsPerChannel != fixed.mBitsPerChannel ||
          (format.mSampleRate != kRate_44100 && format.mSampleRate != kRate_48000)) {
        return kAudioDeviceUnsupportedFormatError;
      }
      // Setting either format of either stream only asks for a rate change. Because both devices
      // share the clock, the request covers both.
      return OrvellaMic_RequestSampleRateChange(format.mSampleRate);
    }
  }
  return kAudioHardwareUnknownPropertyError;
}

// ---------------------------------------------------------------------------------------------
// I/O

OSStatus OrvellaMic_StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t) {
  // validateDevice returns nonzero on failure, and that code is passed straight back to the
  // caller.
  if (const OSStatus status = validateDevice(driver, device)) return status;
  Locked state(gPlugIn_StateMutex);
  std::uint64_t& count = device == kObject_MicDevice ? gMic_IOIsRunning : gFeeder_IOIsRunning;
  if (count == std::numeric_limits<std::uint64_t>::max()) return kAudioHardwareIllegalOperationError;
  // Only the first start while neither device is running restarts the clock at sample 0 from the
  // current host time, with a new seed and an empty ring. A start while the other device is
  // running joins its timeline.
  if (gMic_IOIsRunning == 0 && gFeeder_IOIsRunning == 0) {
    Locked io(gDevice_IOMutex);
    gDevice_NumberTimeStamps = 0;
    gDevice_AnchorSampleTime = 0;
    gDevice_AnchorHostTime = OrvellaSystem_HostTime();
    advanceSeed();
    clearRing();
  }
  ++count;
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t) {
  if (const OSStatus status = validateDevice(driver, device)) return status;
  Locked state(gPlugIn_StateMutex);
  std::uint64_t& count = device == kObject_MicDevice ? gMic_IOIsRunning : gFeeder_IOIsRunning;
  // A StopIO with no matching StartIO fails and leaves the count unchanged.
  if (count == 0) return kAudioHardwareIllegalOperationError;
  --count;
  // Stopping the mic does not clear the ring. The feeder keeps writing into it, and slots are
  // replaced once they are more than the mix window old.
  if (device == kObject_FeederDevice && count == 0) {
    // Nothing feeds the ring any more: the microphone reads silence from now on.
    Locked io(gDevice_IOMutex);
    clearRing();
  }
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t,
                                     double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed) {
  if (const OSStatus status = validateDevice(driver, device)) return status;
  if (!outSampleTime || !outHostTime || !outSeed) return kAudioHardwareIllegalOperationError;
  Locked io(gDevice_IOMutex);
  const std::uint64_t now = OrvellaSystem_HostTime();
  // Example: with 20833.3 ticks per frame, the period is about 85,333,333 ticks. If the call comes
  // 200,000,000 ticks after the anchor with n = 0, the first call returns stamp 1 (sample 4096)
  // and the next call returns stamp 2 (sample 8192).
  const double period = gDevice_HostTicksPerFrame * kDevice_ZeroTimeStampPeriod;
  std::uint64_t n = gDevice_NumberTimeStamps;
  const std::uint64_t next = gDevice_AnchorHostTime + std::uint64_t(double(n + 1) * period);
  std::uint64_t hostTime;
  // Until the next stamp's host time has passed, the last stamp reached is returned unchanged.
  if (next <= now) {
    // At most one period per call, however late the call comes.
    gDevice_NumberTimeStamps = ++n;
    hostTime = next;
  } else {
    hostTime = gDevice_AnchorHostTime + std::uint64_t(double(n) * period);
  }
  *outSampleTime = double(n * kDevice_ZeroTimeStampPeriod + gDevice_AnchorSampleTime);
  *outHostTime = hostTime;
  *outSeed = gDevice_TimelineSeed;
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_PerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                     std::uint64_t action, void*) {
  if (const OSStatus status = validateDevice(driver, device)) return status;
  // The action is the rate as an integer, as requestRateChange sends it. Any other value is
  // rejected before a lock is taken.
  if (action != 48000 && action != 44100) return kAudioHardwareBadObjectError;
  Locked state(gPlugIn_StateMutex);
  // Both devices receive the request, and the second call finds the rate already changed, so it
  // changes nothing.
  if (double(action) != gDevice_SampleRate) {
    Locked io(gDevice_IOMutex);
    // Move the anchor to the last zero time stamp reached, so that sample and host times stay
    // continuous across the change of tick rate.
    const std::uint64_t n = gDevice_NumberTimeStamps;
    // Example: with n = 5 at 48000 Hz and 20833.3 ticks per frame, the host anchor moves
    // 426,666,666 ticks and the sample anchor moves 20480. Later stamps then step at the new
    // period, which is about 92,879,818.6 ticks at 44100 Hz.
    gDevice_AnchorHostTime += std::uint64_t(double(n) * gDevice_HostTicksPerFrame * kDevice_ZeroTimeStampPeriod);
    gDevice_AnchorSampleTime += n * kDevice_ZeroTimeStampPeriod;
    gDevice_NumberTimeStamps = 0;
    advanceSeed();
    gDevice_SampleRate = double(action);
    // The tick rate is recomputed only after the anchor has moved, because the move must use the
    // old period.
    computeHostTicksPerFrame();
  }
  return kAudioHardwareNoError;
}

OSStatus OrvellaMic_WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t,
                                      std::uint32_t operation, Boolean* outWillDo, Boolean* outWillDoInPlace) {
  if (const OSStatus status = validateDevice(driver, device)) return status;
  // The mic only reads input and the feeder only writes its mix. Both work in place in the host's
  // main buffer.
  if (!outWillDo || !outWillDoInPlace) return kAudioHardwareIllegalOperationError;
  *outWillDo = device == kObject_MicDevice ? operation == kAudioServerPlugInIOOperationReadInput
                                           : operation == kAudioServerPlugInIOOperationWriteMix;
  *outWillDoInPlace = true;
  return kAudioHardwareNoError;
}

// A cycle time as a whole sample time, truncated toward zero; false when it has none (not finite
// or beyond the range of the ring's 64-bit time line).
bool wholeSampleTime(double sampleTime, std::int64_t& out) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // NaN fails both comparisons, so NaN and the infinities are rejected together with any value too
  // large for int64.
  if (!(sampleTime > -kLimit && sampleTime < kLimit)) return false;
  // The conversion truncates toward zero: 1023.9 becomes 1023 and -1.5 becomes -1.
  out = static_cast<std::int64_t>(sampleTime);
  return true;
}

void readInput(std::int64_t base, std::uint32_t frames, float* buffer) {
  Locked io(gDevice_IOMutex);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Adding as unsigned wraps instead of overflowing, and the mask keeps only the slot bits, so
    // negative times also land inside the ring.
    const std::uint64_t slot = (std::uint64_t(base) + i) & kRing_Mask;
    // Each ring frame is delivered once.
    buffer[2 * i] = gRingBuffer[2 * slot];
    buffer[2 * i + 1] = gRingBuffer[2 * slot + 1];
    // The slot is zeroed after it is read, so a second read of the same time gets silence. Its
    // write time is kept, so a later write within the window adds to that zero.
    gRingBuffer[2 * slot] = 0.0f;
    gRingBuffer[2 * slot + 1] = 0.0f;
  }
}

void writeMix(std::int64_t base, std::uint32_t frames, const float* buffer) {
  Locked io(gDevice_IOMutex);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The time is computed in unsigned arithmetic and then converted back, so base + i never
    // overflows as a signed value.
    const auto t = static_cast<std::int64_t>(std::uint64_t(base) + i);
    const std::uint64_t slot = std::uint64_t(t) & kRing_Mask;
    // Subtracting as unsigned and converting gives the signed distance from the slot's last write.
    // A write at t = 20000 into a slot last written at 3616 gives 16384, so it replaces. A second
    // write at 20000 gives 0, so the two writes add.
    const auto d = static_cast<std::int64_t>(std::uint64_t(t) - std::uint64_t(gRingWriteTime[slot]));
    const bool mix = d <= kRing_MixWindow;
    for (int c = 0; c < 2; ++c) {
      float& stored = gRingBuffer[2 * slot + c];
      stored = mix ? stored + buffer[2 * i + c] : buffer[2 * i + c];
    }
    // Recorded after both channels are written, so the next write to this slot measures its
    // distance from this time.
    gRingWriteTime[slot] = t;
  }
}

OSStatus OrvellaMic_DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                                  std::uint32_t, std::uint32_t operation, std::uint32_t frames,
                                  const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void*) {
  if (const OSStatus status = validateDevice(driver, device)) return status;
  if (!isStream(stream)) return kAudioHardwareBadStreamError;
  if (cycleInfo == nullptr || mainBuffer == nullptr) return kAudioHardwareIllegalOperationError;
  std::int64_t base = 0;
  // Both devices index the ring by sample time on the shared clock. Audio the feeder mixes at
  // output time T comes out of the mic when a read cycle's input time covers T.
  if (device == kObject_MicDevice && operation == kAudioServerPlugInIOOperationReadInput) {
    if (!wholeSampleTime(cycleInfo->mInputTime.mSampleTime, base)) return kAudioHardwareIllegalOperationError;
    readInput(base, frames, static_cast<float*>(mainBuffer));
  } else if (device == kObject_FeederDevice && operation == kAudioServerPlugInIOOperationWriteMix) {
    if (!wholeSampleTime(cycleInfo->mOutputTime.mSampleTime, base)) return kAudioHardwareIllegalOperationError;
    writeMix(base, frames, static_cast<const float*>(mainBuffer));
  }
  // Any other pair of device and operation is accepted and does nothing, since WillDoIOOperation
  // declined it.
  return kAudioHardwareNoError;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The factory, the only export

extern "C" void* OrvellaMic_Create(const void*, PlugInUUIDRef requestedTypeUUID) {
  // Only the audio-server plug-in type gets the driver reference. A null or different type gives
  // null, and the reference count is not changed.
  if (requestedTypeUUID == nullptr || !(*requestedTypeUUID == kAudioServerPlugInTypeUUID)) return nullptr;
  return gAudioServerPlugInDriverRef;
}
