#pragma once
// The audio server that loads plug-in drivers: it finds the bundles in its plug-in folder, loads
// a private copy of each one's executable, creates the driver through the bundle's factory,
// initialises it with a host interface, and publishes the driver's objects under ids of its own
// (also inside property data that carries ids). It runs each device's I/O cycle on the device's
// clock for the clients that started I/O, answers whether a device is running somewhere, and
// applies the configuration changes that drivers request while the device's I/O is paused.
//
// Modes: the clocks and queues are the runtime's, so the host runs on real time in production and
// on the virtual clock of an rt::DeterministicLoop installed before it is constructed. The host
// installs the plug-ins' system services (RuntimeSystemBackend) for its lifetime: one host per
// process at a time.
//
// Drivers are never unloaded. reloadDrivers() keeps every driver whose bundle on disk is as it was
// loaded (its objects, state and clients stay); a bundle that changed (an update) or went has its
// driver's objects withdrawn, and a changed or new bundle is loaded from a fresh private copy
// (starting from the driver's initial state, with new object ids), the way a restarted server
// would load it.
//
// Threads: every public function may be called from any thread. mutex_ guards the driver list and
// the object table; entries are never removed, so a looked-up entry stays valid without the lock,
// and driver calls are made with no host lock held. Device I/O locking is HostedDevice's.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/audioserver/AudioServerListener.h"
#include "platform/audioserver/AudioServerPlugIn.h"
#include "platform/audioserver/DeviceIOCycle.h"
#include "platform/audioserver/RuntimeSystemBackend.h"

namespace orvella::audioserver {

class HostedDevice;

class AudioServerHost {
 public:
  struct Options {
    // Stands for the system's audio plug-in folder.
    std::filesystem::path plugInFolder;
    // Frames per I/O cycle (with an external clock: the most frames of one cycle).
    std::uint32_t ioBufferFrameSize = 512;
    // Hands out the ids under which objects are published (unique across everything published
    // beside them); by default a counter from 1000.
    std::function<hal::AudioObjectID()> allocateObjectID;
    // The host runs no clock of its own: the owner runs every cycle of a running device through
    // runCycle() (the audio-server service does so from PipeWire's graph).
    bool externalClock = false;
  };

  // The outcome of loading one bundle: "loaded", or what went wrong.
  struct LoadReport {
    std::filesystem::path bundle;
    bool loaded = false;
    std::string status;
  };

  // A published object: its host id, class and owner (host ids; 0 for none).
  struct ObjectInfo {
    hal::AudioObjectID id = 0;
    hal::AudioClassID classID = 0;
    hal::AudioObjectID owner = 0;
  };

  explicit AudioServerHost(Options options);
  ~AudioServerHost();
  AudioServerHost(const AudioServerHost&) = delete;
  AudioServerHost& operator=(const AudioServerHost&) = delete;

  const std::filesystem::path& plugInFolder() const { return options_.plugInFolder; }
  std::uint32_t ioBufferFrameSize() const { return options_.ioBufferFrameSize; }

  // Loads the bundles of the plug-in folder that are not loaded yet.
  std::vector<LoadReport> loadDrivers();
  // Withdraws the drivers whose bundles changed or went (stopping their clients' I/O) and loads
  // the changed and new bundles afresh; a driver whose bundle is unchanged is kept ("unchanged,
  // kept loaded"). Tells the listener of the object list only when something was withdrawn or
  // loaded.
  std::vector<LoadReport> reloadDrivers();

  // Receives property and object-list changes; null to stop. Not owned.
  void setListener(AudioServerListener* listener);

  // Published objects, in the order they were published.
  std::vector<ObjectInfo> objects() const;
  std::vector<hal::AudioObjectID> deviceIDs() const;
  // The published device whose UID is `uid` (exact match), else 0.
  hal::AudioObjectID translateDeviceUID(std::string_view uid) const;

  // Properties of published objects, with the driver's status codes; an unknown or withdrawn id
  // is kAudioHardwareBadObjectError. String values are references the caller releases. Devices
  // also have kAudioDevicePropertyDeviceIsRunningSomewhere, answered by the host.
  bool hasProperty(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address) const;
  hal::OSStatus isPropertySettable(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
                                   bool& outSettable) const;
  hal::OSStatus getPropertyDataSize(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
                                    std::uint32_t qualifierSize, const void* qualifier,
                                    std::uint32_t& outSize) const;
  hal::OSStatus getPropertyData(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
                                std::uint32_t qualifierSize, const void* qualifier, std::uint32_t inSize,
                                std::uint32_t& outSize, void* outData) const;
  hal::OSStatus setPropertyData(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address,
                                std::uint32_t qualifierSize, const void* qualifier, std::uint32_t inSize,
                                const void* inData);

  // Device I/O: the proc is called once per cycle on the device's I/O thread until stopIO.
  hal::OSStatus startIO(hal::AudioObjectID device, DeviceIOProc proc, std::uint32_t& outClientID);
  hal::OSStatus stopIO(hal::AudioObjectID device, std::uint32_t clientID);
  // Whether some client runs I/O on the device.
  bool isRunningSomewhere(hal::AudioObjectID device) const;
  // The device's current sample time as the host follows its clock; none for an unknown device.
  std::optional<double> currentSampleTime(hal::AudioObjectID device) const;
  // The host time (ticks) of a sample time on the device's clock; none for an unknown device.
  std::optional<std::uint64_t> hostTimeAt(hal::AudioObjectID device, double sampleTime) const;
  // External clock: runs one cycle of the device (see HostedDevice::runCycle). Any thread but a
  // client's proc; a cycle of one device at a time.
  hal::OSStatus runCycle(hal::AudioObjectID device, std::int64_t cycleSample, std::uint32_t frames);

  // Entry points of the host interface handed to drivers (through HostRecord).
  struct DriverSlot;
  void driverPropertiesChanged(DriverSlot& slot, hal::AudioObjectID localObject,
                               const hal::AudioObjectPropertyAddress* addresses, std::uint32_t count);
  hal::OSStatus driverRequestsConfigurationChange(DriverSlot& slot, hal::AudioObjectID localDevice,
                                                  std::uint64_t action, void* info);

 private:
  struct Entry {
    DriverSlot* slot = nullptr;
    hal::AudioObjectID localID = 0;
    hal::AudioClassID classID = 0;
    hal::AudioObjectID owner = 0;
    std::shared_ptr<HostedDevice> device;  // devices only
  };

  LoadReport loadBundle(const std::filesystem::path& bundle);
  void publishObjects(DriverSlot& slot);
  const Entry* lookup(hal::AudioObjectID id) const;
  const Entry* lookupLocal(const DriverSlot& slot, hal::AudioObjectID localID) const;
  hal::AudioObjectID hostIDOf(const DriverSlot& slot, hal::AudioObjectID localID) const;
  void notify(hal::AudioObjectID object, std::vector<hal::AudioObjectPropertyAddress> addresses);
  void notifyObjectsChanged();
  const std::filesystem::path& privateFolder();

  Options options_;
  RuntimeSystemBackend systemBackend_;
  std::atomic<AudioServerListener*> listener_{nullptr};

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<DriverSlot>> drivers_;
  std::unordered_map<hal::AudioObjectID, Entry> objects_;
  std::vector<hal::AudioObjectID> order_;
  hal::AudioObjectID nextObjectID_ = 1000;
  std::filesystem::path privateFolder_;
  std::uint64_t copies_ = 0;
};

}  // namespace orvella::audioserver
