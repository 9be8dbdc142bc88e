/*
 * Loads audio-server driver bundles from a plug-in folder into this process and republishes their
 * objects under host-wide ids. loadBundle() copies each executable to a private folder, dlopens
 * the copy, runs its factory and Initialize(). publishObjects() then walks the driver's ownership
 * tree, giving every object a host id and each device a HostedDevice. Property calls look an
 * object up by host id, forward to the driver with its local id, answer DeviceIsRunningSomewhere
 * themselves, and rewrite object ids in replies to host ids. Driver callbacks arrive through
 * per-driver HostRecords and reach the listener as host-id notifications; reloadDrivers()
 * withdraws changed bundles and loads them again.
 */
#include "platform/audioserver/AudioServerHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <ranges>
#include <fstream>
#include <type_traits>

#include "platform/audioserver/DriverBundle.h"
#include "platform/audioserver/HostedDevice.h"

namespace orvella::audioserver {

using namespace hal;

// One loaded driver. Slots are owned by drivers_ through unique_ptr and are not removed in this
// file, so entries, HostRecords and device callbacks keep raw pointers to them; a withdrawn or
// failed driver keeps its slot with published false.
struct AudioServerHost::DriverSlot {
  std::filesystem::path bundle;
  std::optional<std::uint64_t> contents;  // what its Info.plist and executable held when loaded
  AudioServerPlugInDriverRef driver = nullptr;
  bool published = false;                                    // guarded by the host's mutex_
  std::unordered_map<AudioObjectID, AudioObjectID> hostIDs;  // local -> host; fixed before publishing
};

namespace {

// The host interface handed to one driver. A driver is never unloaded and may call back at any
// time, so records live for the process; `host` is cleared when the host goes away.
struct HostRecord {
  // First member of a standard-layout struct, so the address the driver receives for the interface
  // is the record's own address, which both callbacks cast back.
  AudioServerPlugInHostInterface interface;
  AudioServerHost* host;
  AudioServerHost::DriverSlot* slot;
};
static_assert(std::is_standard_layout_v<HostRecord>, "the driver's host reference points at the record");

// Heap-allocated and never destroyed, so a driver callback arriving while statics are torn down at
// exit still finds the mutex and the records.
std::mutex& recordsMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::unique_ptr<HostRecord>>& records() {
  static auto* r = new std::vector<std::unique_ptr<HostRecord>>;
  return *r;
}

// Holds recordsMutex for the whole call, and the host destructor clears record->host under the
// same mutex, so a callback either finishes before the host goes away or finds host null and does
// nothing. A count of zero with null addresses is accepted and gives an empty notification.
OSStatus hostPropertiesChanged(AudioServerPlugInHostRef ref, AudioObjectID object, std::uint32_t count,
                               const AudioObjectPropertyAddress* addresses) {
  if (!ref) return kAudioHardwareIllegalOperationError;
  if (count > 0 && !addresses) return kAudioHardwareIllegalOperationError;
  const auto* record = reinterpret_cast<const HostRecord*>(ref);
  std::lock_guard lock(recordsMutex());
  if (record->host) record->host->driverPropertiesChanged(*record->slot, object, addresses, count);
  return kAudioHardwareNoError;
}

OSStatus hostRequestDeviceConfigurationChange(AudioServerPlugInHostRef ref, AudioObjectID device,
                                              std::uint64_t action, void* info) {
  if (!ref) return kAudioHardwareIllegalOperationError;
  const auto* record = reinterpret_cast<const HostRecord*>(ref);
  std::lock_guard lock(recordsMutex());
  if (!record->host) return kAudioHardwareBadObjectError;
  return record->host->driverRequestsConfigurationChange(*record->slot, device, action, info);
}

// Properties whose values are object ids (arrays of UInt32).
bool carriesObjectIDs(AudioObjectPropertySelector selector) {
  // Replies to these selectors are rewritten by getPropertyData() from the driver's local ids to
  // host ids.
  switch (selector) {
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioObjectPropertyControlList:
    case kAudioPlugInPropertyBoxList:
    case kAudioPlugInPropertyDeviceList:
    case kAudioPlugInPropertyTranslateUIDToBox:
    case kAudioPlugInPropertyTranslateUIDToDevice:
    case kAudioBoxPropertyDeviceList:
    case kAudioDevicePropertyRelatedDevices:
    case kAudioDevicePropertyStreams:
      return true;
  }
  return false;
}

// The host answers this one property from its HostedDevice rather than asking the driver.
bool isRunningSomewhereAddress(const AudioObjectPropertyAddress& address) {
  return address.mSelector == kAudioDevicePropertyDeviceIsRunningSomewhere;
}

// Two-step read: size first, then data, trimmed to the bytes written. A size of 12 makes room for
// 3 ids, and a reply of 8 bytes leaves 2; a failure or a size under 4 gives an empty list.
std::vector<AudioObjectID> readIDList(AudioServerPlugInDriverRef driver, AudioObjectID object,
                                      AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  if ((*driver)->GetPropertyDataSize(driver, object, getpid(), &address, 0, nullptr, &size) != kAudioHardwareNoError) {
    return {};
  }
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  std::uint32_t written = 0;
  if (ids.empty() || (*driver)->GetPropertyData(driver, object, getpid(), &address, 0, nullptr, size, &written,
                                                ids.data()) != kAudioHardwareNoError) {
    return {};
  }
  ids.resize(written / sizeof(AudioObjectID));
  return ids;
}

// A failed read gives 0, which publishObjects() then takes as the class or owner id.
std::uint32_t readU32(AudioServerPlugInDriverRef driver, AudioObjectID object, AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  std::uint32_t value = 0, size = 0;
  if ((*driver)->GetPropertyData(driver, object, getpid(), &address, 0, nullptr, sizeof value, &size, &value) !=
      kAudioHardwareNoError) {
    return 0;
  }
  return value;
}

std::string statusText(OSStatus status) { return "status=" + std::to_string(status); }

// A digest of the bundle's Info.plist and executable (FNV-1a over both files), to tell whether a
// bundle on disk is still the one loaded; none when it cannot be read.
std::optional<std::uint64_t> contentsOf(const std::filesystem::path& path) {
  std::string error;
  const auto bundle = DriverBundle::open(path, error);
  if (!bundle) return std::nullopt;
  // FNV-1a's 64-bit offset basis; 1099511628211 below is its prime.
  std::uint64_t hash = 14695981039346656037ull;
  for (const auto& file : {path / "Contents" / "Info.plist", bundle->executablePath()}) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file gives no digest, so reloadDrivers() never counts that bundle
    // unchanged.
    if (!in) return std::nullopt;
    char chunk[65536];
    // read() fails on the last, short chunk, but gcount() still holds its bytes: a 70000-byte file
    // is hashed as 65536 then 4464 bytes, and the next read, with gcount() 0, ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        hash = (hash ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
      }
    }
    hash = (hash ^ 0xff) * 1099511628211ull;  // the files' boundary
  }
  return hash;
}

}  // namespace

AudioServerHost::AudioServerHost(Options options) : options_(std::move(options)) {}

// Clears the listener first so nothing is reported during teardown, stops each device's I/O
// outside mutex_, then detaches the records so later driver callbacks reach no host; the loaded
// drivers stay mapped.
AudioServerHost::~AudioServerHost() {
  listener_.store(nullptr);
  std::vector<std::shared_ptr<HostedDevice>> devices;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : objects_) {
      if (entry.device) devices.push_back(entry.device);
    }
  }
  for (auto& d : devices) d->stopAll();
  {
    std::lock_guard lock(recordsMutex());
    for (auto& r : records()) {
      if (r->host == this) r->host = nullptr;
    }
  }
  if (!privateFolder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(privateFolder_, ec);
  }
}

void AudioServerHost::setListener(AudioServerListener* listener) { listener_.store(listener); }

// Created on first need, and tried again after a failed mkdtemp because the path then stays empty;
// loadBundle() calls it with mutex_ held.
const std::filesystem::path& AudioServerHost::privateFolder() {
  if (privateFolder_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-audioserver-XXXXXX").string();
    if (mkdtemp(pattern.data())) privateFolder_ = pattern;
  }
  return privateFolder_;
}

// Loads only bundles that no published slot already holds, so calling it again picks up just new
// bundles; a failed or withdrawn slot does not count, so its bundle is tried again. The listener
// hears once per call, and only if something loaded.
std::vector<AudioServerHost::LoadReport> AudioServerHost::loadDrivers() {
  std::vector<LoadReport> reports;
  for (const auto& bundle : DriverBundle::findBundles(options_.plugInFolder)) {
    bool loaded = false;
    {
      std::lock_guard lock(mutex_);
      loaded = std::any_of(drivers_.begin(), drivers_.end(),
                           [&](const auto& slot) { return slot->published && slot->bundle == bundle; });
    }
    if (!loaded) reports.push_back(loadBundle(bundle));
  }
  if (std::any_of(reports.begin(), reports.end(), [](const LoadReport& r) { return r.loaded; })) {
    notifyObjectsChanged();
  }
  return reports;
}

// A slot stays when its bundle is still found at the same path with a readable, unchanged digest;
// every other published slot is retired, including one whose bundle has left the folder.
std::vector<AudioServerHost::LoadReport> AudioServerHost::reloadDrivers() {
  std::vector<std::pair<std::filesystem::path, std::optional<std::uint64_t>>> bundles;
  for (const auto& bundle : DriverBundle::findBundles(options_.plugInFolder)) bundles.emplace_back(bundle, contentsOf(bundle));
  auto unchanged = [&](const DriverSlot& slot) {
    return std::any_of(bundles.begin(), bundles.end(), [&](const auto& b) {
      return b.first == slot.bundle && b.second && b.second == slot.contents;
    });
  };

  std::vector<std::shared_ptr<HostedDevice>> devices;
  std::vector<DriverSlot*> retired, kept;
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : drivers_) {
      if (slot->published) (unchanged(*slot) ? kept : retired).push_back(slot.get());
    }
    for (auto& [id, entry] : objects_) {
      if (entry.device && std::find(retired.begin(), retired.end(), entry.slot) != retired.end()) {
        devices.push_back(entry.device);
      }
    }
  }
  // Clients of the withdrawn devices lose their I/O, as they would when the server restarts.
  for (auto& d : devices) d->stopAll();
  {
    std::lock_guard lock(mutex_);
    // Retired objects stay in objects_, so a late driver callback still finds its slot, but
    // lookup() hides them because the slot is unpublished. They also leave order_, so objects() no
    // longer lists them.
    for (auto* slot : retired) slot->published = false;
    std::erase_if(order_, [&](AudioObjectID id) { return !objects_.at(id).slot->published; });
  }
  std::vector<LoadReport> reports;
  bool loadedAny = false;
  // Each bundle found is either reported as kept or loaded fresh from a new private copy; a
  // retired slot is never reused.
  for (const auto& entry : bundles) {
    const auto& bundle = entry.first;
    if (std::any_of(kept.begin(), kept.end(), [&](const DriverSlot* s) { return s->bundle == bundle; })) {
      reports.push_back({bundle, true, "unchanged, kept loaded"});
      continue;
    }
    reports.push_back(loadBundle(bundle));
    loadedAny = loadedAny || reports.back().loaded;
  }
  if (loadedAny || !retired.empty()) notifyObjectsChanged();
  return reports;
}

AudioServerHost::LoadReport AudioServerHost::loadBundle(const std::filesystem::path& path) {
  LoadReport report{path, false, {}};
  const auto contents = contentsOf(path);  // read before the copy: a later change reloads it
  std::string error;
  const auto bundle = DriverBundle::open(path, error);
  if (!bundle) {
    report.status = error;
    return report;
  }
  const auto factories = bundle->factoryFunctions(kAudioServerPlugInTypeUUID);
  if (factories.empty()) {
    report.status = "Info.plist registers no factory for the audio-server plug-in type";
    return report;
  }

  // A private copy, so that a reload after an update gets a fresh driver with fresh state.
  std::filesystem::path copy;
  {
    std::lock_guard lock(mutex_);
    const auto& folder = privateFolder();
    if (folder.empty()) {
      report.status = "no private folder for driver copies";
      return report;
    }
    // A new name for each copy, counted by copies_ (OrvellaMic.driver gives OrvellaMic-1, then
    // OrvellaMic-2), so dlopen maps a new image with fresh state rather than returning one already
    // loaded under that name.
    copy = folder / (path.stem().string() + "-" + std::to_string(++copies_));
  }
  std::error_code ec;
  std::filesystem::copy_file(bundle->executablePath(), copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    report.status = "cannot copy " + bundle->executablePath().string() + ": " + ec.message();
    return report;
  }
  // RTLD_NOW resolves every symbol here, so a missing one fails the load instead of a later call;
  // dlerror() is read at once, before another dl call can replace its message.
  void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* loadError = handle ? nullptr : dlerror();
  std::filesystem::remove(copy, ec);  // the mapping stays; nothing is left behind on disk
  if (!handle) {
    report.status = std::string("cannot load the executable: ") + (loadError ? loadError : "unknown error");
    return report;
  }

  void* unknown = nullptr;
  // The first listed factory that exists and returns an object is used; the error message names
  // only the first one.
  for (const auto& name : factories) {
    auto factory = reinterpret_cast<AudioServerPlugInFactoryFunction>(dlsym(handle, name.c_str()));
    if (factory && (unknown = factory(nullptr, &kAudioServerPlugInTypeUUID))) break;
  }
  if (!unknown) {
    report.status = "the factory " + factories.front() + " is missing or made no driver";
    return report;
  }
  auto* iunknown = static_cast<AudioServerPlugInDriverInterface**>(unknown);
  void* interface = nullptr;
  if ((*iunknown)->QueryInterface(unknown, kAudioServerPlugInDriverInterfaceUUID, &interface) != S_OK || !interface) {
    report.status = "the driver does not offer the audio-server driver interface";
    return report;
  }

  auto slot = std::make_unique<DriverSlot>();
  slot->bundle = path;
  slot->contents = contents;
  slot->driver = static_cast<AudioServerPlugInDriverRef>(interface);
  HostRecord* record;
  {
    std::lock_guard lock(recordsMutex());
    // The record is made before Initialize() because the driver receives its interface there and
    // may call back at once; records are never removed.
    records().push_back(std::make_unique<HostRecord>(
        HostRecord{{&hostPropertiesChanged, &hostRequestDeviceConfigurationChange}, this, slot.get()}));
    record = records().back().get();
  }
  if (const OSStatus status = (*slot->driver)->Initialize(slot->driver, &record->interface)) {
    report.status = "Initialize failed: " + statusText(status);
    std::lock_guard lock(mutex_);
    drivers_.push_back(std::move(slot));  // stays alive: the driver holds its host reference
    return report;
  }
  // The slot is already in drivers_ before publishObjects() runs, and its unique_ptr keeps this
  // reference valid after the move.
  DriverSlot& loaded = *slot;
  {
    std::lock_guard lock(mutex_);
    drivers_.push_back(std::move(slot));
  }
  publishObjects(loaded);
  report.loaded = true;
  report.status = "loaded";
  return report;
}

void AudioServerHost::publishObjects(DriverSlot& slot) {
  const auto driver = slot.driver;
  // Walk the ownership tree from the plug-in object.
  std::vector<AudioObjectID> locals{kAudioObjectPlugInObject};
  std::deque<AudioObjectID> pending{kAudioObjectPlugInObject};
  // Breadth-first from the plug-in object, so each parent is listed before its children; an id
  // already seen, or kAudioObjectUnknown, is skipped, so a cycle or a shared child cannot loop or
  // appear twice.
  while (!pending.empty()) {
    const AudioObjectID object = pending.front();
    pending.pop_front();
    for (AudioObjectID child : readIDList(driver, object, kAudioObjectPropertyOwnedObjects)) {
      if (child != kAudioObjectUnknown && std::find(locals.begin(), locals.end(), child) == locals.end()) {
        locals.push_back(child);
        pending.push_back(child);
      }
    }
  }

  std::vector<std::pair<AudioObjectID, Entry>> entries;
  {
    // All host ids are assigned first, under mutex_, because translating owners and wiring device
    // callbacks both need them; allocateObjectID, when given, replaces the host's own counter.
    std::lock_guard lock(mutex_);
    for (AudioObjectID local : locals) {
      slot.hostIDs[local] = options_.allocateObjectID ? options_.allocateObjectID() : nextObjectID_++;
    }
  }
  // Entries are built without mutex_, since these driver calls may call back into the host, and
  // driverPropertiesChanged() takes mutex_.
  for (AudioObjectID local : locals) {
    Entry entry;
    entry.slot = &slot;
    entry.localID = local;
    entry.classID = readU32(driver, local, kAudioObjectPropertyClass);
    const AudioObjectID owner = readU32(driver, local, kAudioObjectPropertyOwner);
    // An owner the walk did not reach is given as kAudioObjectUnknown.
    entry.owner = slot.hostIDs.count(owner) ? slot.hostIDs.at(owner) : kAudioObjectUnknown;
    const AudioObjectID hostID = slot.hostIDs.at(local);
    if (entry.classID == kAudioDeviceClassID) {
      // The device's running-state callback reports both running properties under the host id
      // captured here, not the driver's local id.
      entry.device = std::make_shared<HostedDevice>(
          driver, local, options_.ioBufferFrameSize,
          [this, hostID](bool) {
            notify(hostID, {{kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal,
                             kAudioObjectPropertyElementMain},
                            {kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                             kAudioObjectPropertyElementMain}});
          },
          options_.externalClock);
    }
    entries.emplace_back(hostID, std::move(entry));
  }
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries) {
    objects_[id] = std::move(entry);
    order_.push_back(id);
  }
  // Set last, under the same lock as the insertions, so lookup() sees either none or all of this
  // driver's objects.
  slot.published = true;
}

const AudioServerHost::Entry* AudioServerHost::lookup(AudioObjectID id) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(id);
  // An id of a withdrawn driver reads as absent. The pointer is used after the lock is released;
  // pointers into an unordered_map stay valid across later insertions.
  return it != objects_.end() && it->second.slot->published ? &it->second : nullptr;
}

// Read without mutex_, since hostIDs is filled before the slot is published; an id the driver
// never reported during publishing maps to kAudioObjectUnknown.
AudioObjectID AudioServerHost::hostIDOf(const DriverSlot& slot, AudioObjectID localID) const {
  auto it = slot.hostIDs.find(localID);
  return it != slot.hostIDs.end() ? it->second : kAudioObjectUnknown;
}

std::vector<AudioServerHost::ObjectInfo> AudioServerHost::objects() const {
  std::lock_guard lock(mutex_);
  std::vector<ObjectInfo> result;
  // order_ keeps publishing order, so drivers are listed in the order they loaded, and within a
  // driver parents come before children.
  for (AudioObjectID id : order_) {
    const Entry& e = objects_.at(id);
    result.push_back(ObjectInfo{id, e.classID, e.owner});
  }
  return result;
}

std::vector<AudioObjectID> AudioServerHost::deviceIDs() const {
  std::vector<AudioObjectID> ids;
  for (const auto& o : objects()) {
    if (o.classID == kAudioDeviceClassID) ids.push_back(o.id);
  }
  return ids;
}

// Asks each plug-in object in turn, with the UID string as qualifier; the first to name a device
// wins. The reply is already a host id because TranslateUIDToDevice is among the rewritten
// selectors.
AudioObjectID AudioServerHost::translateDeviceUID(std::string_view uid) const {
  PlugInStringRef text = PlugInStringCreate(uid);
  if (!text) return kAudioObjectUnknown;
  AudioObjectID found = kAudioObjectUnknown;
  for (const auto& o : objects()) {
    if (o.classID != kAudioPlugInClassID) continue;
    const AudioObjectPropertyAddress address{kAudioPlugInPropertyTranslateUIDToDevice,
                                             kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    std::uint32_t size = 0;
    if (getPropertyData(o.id, address, sizeof text, &text, sizeof found, size, &found) == kAudioHardwareNoError &&
        found != kAudioObjectUnknown) {
      break;
    }
    found = kAudioObjectUnknown;
  }
  PlugInStringRelease(text);
  return found;
}

bool AudioServerHost::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) const {
  const Entry* e = lookup(object);
  if (!e) return false;
  // The host-answered property exists only on a device's main element.
  if (e->device && isRunningSomewhereAddress(address)) return address.mElement == kAudioObjectPropertyElementMain;
  return (*e->slot->driver)->HasProperty(e->slot->driver, e->localID, getpid(), &address) != 0;
}

OSStatus AudioServerHost::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                             bool& outSettable) const {
  const Entry* e = lookup(object);
  if (!e) return kAudioHardwareBadObjectError;
  if (e->device && isRunningSomewhereAddress(address)) {
    outSettable = false;
    return kAudioHardwareNoError;
  }
  Boolean settable = 0;
  const OSStatus status =
      (*e->slot->driver)->IsPropertySettable(e->slot->driver, e->localID, getpid(), &address, &settable);
  if (status == kAudioHardwareNoError) outSettable = settable != 0;
  return status;
}

OSStatus AudioServerHost::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                              std::uint32_t qualifierSize, const void* qualifier,
                                              std::uint32_t& outSize) const {
  const Entry* e = lookup(object);
  if (!e) return kAudioHardwareBadObjectError;
  if (e->device && isRunningSomewhereAddress(address)) {
    outSize = sizeof(std::uint32_t);
    return kAudioHardwareNoError;
  }
  return (*e->slot->driver)->GetPropertyDataSize(e->slot->driver, e->localID, getpid(), &address, qualifierSize,
                                                 qualifier, &outSize);
}

OSStatus AudioServerHost::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                          std::uint32_t qualifierSize, const void* qualifier, std::uint32_t inSize,
                                          std::uint32_t& outSize, void* outData) const {
  const Entry* e = lookup(object);
  if (!e) return kAudioHardwareBadObjectError;
  if (e->device && isRunningSomewhereAddress(address)) {
    // Answered from the HostedDevice as a UInt32 of 1 or 0, so at least 4 bytes are needed.
    if (inSize < sizeof(std::uint32_t) || !outData) return kAudioHardwareBadPropertySizeError;
    const std::uint32_t running = e->device->isRunningSomewhere() ? 1 : 0;
    std::memcpy(outData, &running, sizeof running);
    outSize = sizeof running;
    return kAudioHardwareNoError;
  }
  const OSStatus status = (*e->slot->driver)->GetPropertyData(e->slot->driver, e->localID, getpid(), &address,
                                                              qualifierSize, qualifier, inSize, &outSize, outData);
  // Rewrites each whole id within both the reply and the buffer: with inSize 12 and outSize 8, the
  // first two ids are translated. An id the slot never published becomes kAudioObjectUnknown.
  if (status == kAudioHardwareNoError && carriesObjectIDs(address.mSelector) && outData) {
    auto* bytes = static_cast<unsigned char*>(outData);
    for (std::uint32_t offset = 0; offset + sizeof(AudioObjectID) <= std::min(outSize, inSize);
         offset += sizeof(AudioObjectID)) {
      AudioObjectID id;
      std::memcpy(&id, bytes + offset, sizeof id);
      id = hostIDOf(*e->slot, id);
      std::memcpy(bytes + offset, &id, sizeof id);
    }
  }
  return status;
}

OSStatus AudioServerHost::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                          std::uint32_t qualifierSize, const void* qualifier, std::uint32_t inSize,
                                          const void* inData) {
  const Entry* e = lookup(object);
  if (!e) return kAudioHardwareBadObjectError;
  if (e->device && isRunningSomewhereAddress(address)) return kAudioHardwareUnsupportedOperationError;
  return (*e->slot->driver)->SetPropertyData(e->slot->driver, e->localID, getpid(), &address, qualifierSize,
                                             qualifier, inSize, inData);
}

// I/O calls go straight to the object's HostedDevice; non-device objects and withdrawn devices
// give kAudioHardwareBadObjectError.
OSStatus AudioServerHost::startIO(AudioObjectID device, DeviceIOProc proc, std::uint32_t& outClientID) {
  const Entry* e = lookup(device);
  if (!e || !e->device) return kAudioHardwareBadObjectError;
  return e->device->startIO(std::move(proc), outClientID);
}

OSStatus AudioServerHost::stopIO(AudioObjectID device, std::uint32_t clientID) {
  const Entry* e = lookup(device);
  if (!e || !e->device) return kAudioHardwareBadObjectError;
  return e->device->stopIO(clientID);
}

bool AudioServerHost::isRunningSomewhere(AudioObjectID device) const {
  const Entry* e = lookup(device);
  return e && e->device && e->device->isRunningSomewhere();
}

std::optional<double> AudioServerHost::currentSampleTime(AudioObjectID device) const {
  const Entry* e = lookup(device);
  if (!e || !e->device) return std::nullopt;
  return e->device->currentSampleTime();
}

std::optional<std::uint64_t> AudioServerHost::hostTimeAt(AudioObjectID device, double sampleTime) const {
  const Entry* e = lookup(device);
  if (!e || !e->device) return std::nullopt;
  return e->device->hostTimeAt(sampleTime);
}

OSStatus AudioServerHost::runCycle(AudioObjectID device, std::int64_t cycleSample, std::uint32_t frames) {
  const Entry* e = lookup(device);
  if (!e || !e->device) return kAudioHardwareBadObjectError;
  return e->device->runCycle(cycleSample, frames);
}

void AudioServerHost::driverPropertiesChanged(DriverSlot& slot, AudioObjectID localObject,
                                              const AudioObjectPropertyAddress* addresses, std::uint32_t count) {
  bool published;
  {
    std::lock_guard lock(mutex_);
    published = slot.published;
  }
  const AudioObjectID id = hostIDOf(slot, localObject);
  // Changes from an unpublished driver, or for an object that publishing never mapped, are
  // dropped.
  if (!published || id == kAudioObjectUnknown) return;
  notify(id, std::vector<AudioObjectPropertyAddress>(addresses, addresses + count));
}

OSStatus AudioServerHost::driverRequestsConfigurationChange(DriverSlot& slot, AudioObjectID localDevice,
                                                            std::uint64_t action, void* info) {
  const AudioObjectID id = hostIDOf(slot, localDevice);
  std::shared_ptr<HostedDevice> device;
  bool published = false;
  {
    std::lock_guard lock(mutex_);
    // Found in objects_ directly rather than through lookup(), so a withdrawn driver's device
    // still performs the change; only the notifications depend on publishing.
    auto it = objects_.find(id);
    if (it != objects_.end()) device = it->second.device;
    published = slot.published;
  }
  if (!device) return kAudioHardwareBadObjectError;
  const OSStatus status = device->performConfigurationChange(action, info);
  if (published) {
    auto global = [](AudioObjectPropertySelector s) {
      return AudioObjectPropertyAddress{s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    };
    // The change may alter the sample rate and each stream's formats, so all of them are reported
    // under host ids.
    notify(id, {global(kAudioDevicePropertyNominalSampleRate)});
    for (AudioObjectID stream : readIDList(slot.driver, localDevice, kAudioDevicePropertyStreams)) {
      const AudioObjectID streamID = hostIDOf(slot, stream);
      if (streamID) {
        notify(streamID, {global(kAudioStreamPropertyVirtualFormat), global(kAudioStreamPropertyPhysicalFormat)});
      }
    }
  }
  return status;
}

void AudioServerHost::notify(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses) {
  // The listener is an atomic pointer, so setListener() and the destructor can swap it while
  // driver threads notify; when it is null the notification is dropped.
  if (auto* listener = listener_.load()) listener->objectPropertiesChanged(object, addresses);
}

void AudioServerHost::notifyObjectsChanged() {
  if (auto* listener = listener_.load()) listener->publishedObjectsChanged();
}

}  // namespace orvella::audioserver
