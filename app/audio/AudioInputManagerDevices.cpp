// AudioInputManager: the input device list, the selection and the remembered device, the input
// gain as a scalar and in decibels, and the debounced device-list listener.
#include <algorithm>
#include <string>
#include <utility>

#include "app/audio/AudioInputManager.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/capture/CaptureDevice.h"
#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

constexpr double kDeviceChangeDebounce = 0.7;

// The elements a volume write goes to: the main element alone, or both channel elements.
std::vector<AudioObjectPropertyElement> volumeWriteElements(AudioObjectPropertyElement volumeElement) {
  if (volumeElement == kAudioObjectPropertyElementMain) return {kAudioObjectPropertyElementMain};
  return {1, 2};
}

}  // namespace

std::vector<AudioObjectID> AudioInputManager::allDeviceIDs() const {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices};
  std::uint32_t size = 0;
  if (environment_.hardware->getPropertyDataSize(kAudioObjectSystemObject, address, size) != kAudioHardwareNoError) {
    return {};
  }
  std::vector<AudioObjectID> ids;
  if (environment_.hardware->getPropertyData(kAudioObjectSystemObject, address, ids) != kAudioHardwareNoError) {
    return {};
  }
  if (ids.size() > size / 4) ids.resize(size / 4);  // a list that grew between the two calls
  return ids;
}

std::optional<std::string> AudioInputManager::deviceUID(AudioObjectID id) const {
  std::string uid;
  if (environment_.hardware->getPropertyData(id, {kAudioDevicePropertyDeviceUID}, uid) != kAudioHardwareNoError) {
    return std::nullopt;
  }
  return uid;
}

std::optional<AudioInputManager::InputDevice> AudioInputManager::selectedDevice() const {
  if (!selectedDeviceID_) return std::nullopt;
  for (const auto& d : devices_) {
    if (d.id == *selectedDeviceID_) return d;
  }
  return std::nullopt;
}

void AudioInputManager::refreshDevices() {
  const auto& hardware = *environment_.hardware;
  const std::vector<AudioObjectID> ids = allDeviceIDs();
  std::vector<InputDevice> inputs;
  bool virtualMicSeen = false;
  for (AudioObjectID id : ids) {
    const auto uid = deviceUID(id);
    if (uid == std::optional<std::string>(kVirtualMicDeviceUID)) {
      virtualMicSeen = true;
      continue;  // the virtual microphone is never offered as an input
    }
    const AudioObjectPropertyAddress layout{kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyScopeInput,
                                            kAudioObjectPropertyElementMain};
    std::uint32_t size = 0;
    if (hardware.getPropertyDataSize(id, layout, size) != kAudioHardwareNoError || size == 0) continue;
    AudioStreamConfiguration configuration;
    if (hardware.getPropertyData(id, layout, configuration) != kAudioHardwareNoError) continue;
    if (configuration.totalChannels() < 1) continue;

    std::string name;
    if (hardware.getPropertyData(id, {kAudioObjectPropertyName}, name) != kAudioHardwareNoError) name = "Unknown";
    inputs.push_back({id, uid ? *uid : std::to_string(id), std::move(name)});
  }
  const auto remembered = DefaultsStore::standard().stringForKey("lastAudioDeviceUID");
  auto listedAs = [&](const std::vector<InputDevice>& list) -> std::optional<InputDevice> {
    if (!remembered) return std::nullopt;
    for (const auto& d : list) {
      if (d.uid == *remembered) return d;
    }
    return std::nullopt;
  };
  const bool rememberedWasListed = listedAs(devices_).has_value();
  setDevices(std::move(inputs));
  const bool firstListing = !std::exchange(devicesListed_, true);
  setVirtualMicInstalled(virtualMicSeen);
  refreshMicDriverUpdateStatus();

  if (!selectedDeviceID_) {
    // Otherwise a refresh never selects a device on its own; but the remembered device coming back
    // after a moment's disconnect (which left nothing selected) is taken up again, as if the user
    // had picked it, so that a call does not stay silent for good.
    const auto back = firstListing || rememberedWasListed ? std::nullopt : listedAs(devices_);
    if (back) {
      DebugLog::log("refreshDevices: remembered device is back uid=" + back->uid + " name=" + back->name +
                    ", selecting it");
      setSelectedDeviceID(back->id);
    }
    return;
  }
  if (std::any_of(devices_.begin(), devices_.end(), [&](const InputDevice& d) { return d.id == *selectedDeviceID_; })) {
    return;
  }
  setSelectedDeviceID(chooseDevice());
}

bool AudioInputManager::rememberedDevicePresent() const {
  const auto remembered = DefaultsStore::standard().stringForKey("lastAudioDeviceUID");
  return remembered && CaptureDevice::withUniqueID(*remembered, environment_.hardware).has_value();
}

std::optional<quint32> AudioInputManager::chooseDevice() const {
  if (auto remembered = DefaultsStore::standard().stringForKey("lastAudioDeviceUID")) {
    for (const auto& d : devices_) {
      if (d.uid == *remembered) return d.id;
    }
  }
  // The system default only when it is offered: the virtual microphone may be the default input,
  // and selecting it would feed the engine its own output.
  AudioObjectID defaultInput = kAudioObjectUnknown;
  if (environment_.hardware->getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice},
                                             defaultInput) == kAudioHardwareNoError &&
      defaultInput != kAudioObjectUnknown) {
    for (const auto& d : devices_) {
      if (d.id == defaultInput) return d.id;
    }
  }
  if (!devices_.empty()) return devices_.front().id;
  return std::nullopt;
}

void AudioInputManager::setSelectedDeviceID(std::optional<quint32> id) {
  const bool changed = id != selectedDeviceID_;
  selectedDeviceID_ = id;
  emit selectedDeviceIDChanged();
  if (!changed) return;
  if (auto device = selectedDevice()) DefaultsStore::standard().setString("lastAudioDeviceUID", device->uid);
  readGain();
  rebuildEngine();
}

std::optional<AudioObjectPropertyElement> AudioInputManager::volumeElement(AudioObjectID device) const {
  for (AudioObjectPropertyElement element : {0u, 1u, 2u}) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, element};
    if (!environment_.hardware->hasProperty(device, address)) continue;
    bool settable = false;
    if (environment_.hardware->isPropertySettable(device, address, settable) == kAudioHardwareNoError && settable) {
      return element;
    }
  }
  return std::nullopt;
}

void AudioInputManager::readGain() {
  const auto element = selectedDeviceID_ ? volumeElement(*selectedDeviceID_) : std::nullopt;
  if (!element) {
    setGainAdjustable(false);
    setGainValue(0);
    return;
  }
  float scalar = 0;
  if (environment_.hardware->getPropertyData(
          *selectedDeviceID_, {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, *element}, scalar) ==
      kAudioHardwareNoError) {
    setGainValue(scalar);
    setGainAdjustable(true);
  } else {
    setGainAdjustable(false);
  }
}

void AudioInputManager::setGain(float value) {
  const auto element = selectedDeviceID_ ? volumeElement(*selectedDeviceID_) : std::nullopt;
  if (!element) return;
  const float v = std::min(1.0f, value > 0 ? value : 0.0f);
  for (AudioObjectPropertyElement e : volumeWriteElements(*element)) {
    environment_.hardware->setPropertyData(*selectedDeviceID_,
                                           {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, e}, v);
  }
  setGainValue(v);
}

std::optional<AudioValueRange> AudioInputManager::gainRangeDecibels() const {
  if (!selectedDeviceID_) return std::nullopt;
  const auto element = volumeElement(*selectedDeviceID_);
  if (!element) return std::nullopt;
  const AudioObjectPropertyAddress address{kAudioDevicePropertyVolumeRangeDecibels, kAudioDevicePropertyScopeInput,
                                           *element};
  if (!environment_.hardware->hasProperty(*selectedDeviceID_, address)) return std::nullopt;
  AudioValueRange range;
  if (environment_.hardware->getPropertyData(*selectedDeviceID_, address, range) != kAudioHardwareNoError) {
    return std::nullopt;
  }
  return range;
}

void AudioInputManager::setGainDecibels(float decibels) {
  const auto element = selectedDeviceID_ ? volumeElement(*selectedDeviceID_) : std::nullopt;
  if (!element) return;
  const auto range = gainRangeDecibels();
  if (!range) {
    setGain(1.0f);
    return;
  }
  const auto d = static_cast<float>(std::min(range->maximum, std::max(range->minimum, static_cast<double>(decibels))));
  for (AudioObjectPropertyElement e : volumeWriteElements(*element)) {
    environment_.hardware->setPropertyData(*selectedDeviceID_,
                                           {kAudioDevicePropertyVolumeDecibels, kAudioDevicePropertyScopeInput, e}, d);
  }
  readGain();
  DebugLog::log("digital stage set to " + logNumber(d) + " dB (device range " + logNumber(range->minimum) + "..." +
                logNumber(range->maximum) + " dB), scalar now " + logNumber(gain_));
}

void AudioInputManager::installDeviceListListener() {
  QPointer<AudioInputManager> weak(this);
  AudioObjectPropertyListenerID id = 0;
  // Never removed: the block does nothing once the manager is gone.
  environment_.hardware->addPropertyListener(
      kAudioObjectSystemObject, {kAudioHardwarePropertyDevices}, rt::DispatchQueue::main(),
      [weak](AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) {
        rt::DispatchQueue::main().async([weak] {
          if (weak) weak->deviceListChanged();
        });
      },
      id);
}

void AudioInputManager::deviceListChanged() {
  if (deviceChangeDebounce_) deviceChangeDebounce_->cancel();
  // The remembered microphone back after a moment's disconnect, nothing selected meanwhile: it is
  // taken up at once, not after the debounce (a call is silent until then; the session manager's
  // linking of the new capture takes a few hundred milliseconds more on a busy machine). The
  // debounced refresh still follows, and reads its gain again if it was not known yet (a node's
  // volumes arrive after the node).
  if (!selectedDeviceID_ && rememberedDevicePresent()) refreshDevices();
  QPointer<AudioInputManager> weak(this);
  deviceChangeDebounce_ = std::make_shared<rt::WorkItem>([weak] {
    if (!weak) return;
    const bool wasInstalled = weak->virtualMicInstalled_;
    const auto selected = weak->selectedDevice();
    const std::optional<std::string> oldUID = selected ? std::optional(selected->uid) : std::nullopt;
    weak->refreshDevices();
    const auto now = weak->selectedDevice();
    const std::optional<std::string> newUID = now ? std::optional(now->uid) : std::nullopt;
    if (weak->virtualMicInstalled_ != wasInstalled || newUID != oldUID) {
      weak->rebuildEngine();
    } else if (now && !weak->gainAdjustable_) {
      weak->readGain();
    }
  });
  rt::DispatchQueue::main().asyncAfter(rt::seconds(kDeviceChangeDebounce), deviceChangeDebounce_);
}

}  // namespace orvella
