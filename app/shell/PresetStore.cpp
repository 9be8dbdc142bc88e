/*
 * Keeps the camera and mic preset lists and the selected id of each side in memory. They are read
 * from a PresetFile once at construction, and persist() writes the whole library back after each
 * save, apply and delete. Every change goes through the private setters, which assign the value
 * and emit its change signal. A list edit copies the vector, changes the copy and assigns it, so
 * it emits one list signal. Saving reads values from the camera or audio manager, applying writes
 * them back through the managers' setters, and the active checks compare the selected preset with
 * the managers' current values.
 */
#include "app/shell/PresetStore.h"

#include <algorithm>

#include "app/audio/AudioInputManager.h"
#include "app/video/CameraManager.h"

namespace orvella {

namespace {

// Searches linearly and returns the first preset with the id. It returns null for an empty id or
// when nothing matches. The pointer points into the vector and is valid only until that vector is
// reassigned.
template <class Preset>
const Preset* find(const std::vector<Preset>& presets, const std::optional<QUuid>& id) {
  if (!id) return nullptr;
  auto it = std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == *id; });
  return it == presets.end() ? nullptr : &*it;
}

template <class Preset>
std::optional<Preset> copyOf(const Preset* preset) {
  // Returns a copy, so callers hold no reference into the store's vectors.
  return preset ? std::optional<Preset>(*preset) : std::nullopt;
}

}  // namespace

PresetStore::PresetStore(QObject* parent) : PresetStore(PresetFile(), parent) {}

PresetStore::PresetStore(PresetFile file, QObject* parent) : QObject(parent), file_(std::move(file)) {
  // If the load yields nothing, both lists stay empty and both selections stay empty, and no
  // signal is emitted. Otherwise each setter runs once, and nothing is written back.
  if (std::optional<Library> library = file_.load()) {
    setCameraPresets(std::move(library->camera));
    setMicPresets(std::move(library->mic));
    setSelectedCameraPresetID(library->selectedCamera);
    setSelectedMicPresetID(library->selectedMic);
  }
}

PresetStore::~PresetStore() = default;

void PresetStore::setCameraPresets(std::vector<CameraPreset> presets) {
  cameraPresets_ = std::move(presets);
  emit cameraPresetsChanged();
}

void PresetStore::setMicPresets(std::vector<MicPreset> presets) {
  micPresets_ = std::move(presets);
  emit micPresetsChanged();
}

void PresetStore::setSelectedCameraPresetID(std::optional<QUuid> id) {
  selectedCameraPresetID_ = id;
  emit selectedCameraPresetIDChanged();
}

void PresetStore::setSelectedMicPresetID(std::optional<QUuid> id) {
  selectedMicPresetID_ = id;
  emit selectedMicPresetIDChanged();
}

void PresetStore::persist() {
  file_.write(Library{cameraPresets_, micPresets_, selectedCameraPresetID_, selectedMicPresetID_});
}

std::optional<CameraPreset> PresetStore::cameraPreset(const QUuid& id) const { return copyOf(find(cameraPresets_, id)); }
std::optional<MicPreset> PresetStore::micPreset(const QUuid& id) const { return copyOf(find(micPresets_, id)); }

void PresetStore::saveCameraPreset(const std::string& name, CameraManager& camera) {
  CameraPreset preset;
  preset.uvcControls = camera.captureControlValues();
  preset.adjustments = camera.adjustments();
  preset.deviceID = camera.selectedCameraID();
  // Each save gets a new random id, so two saves under one name give two distinct presets.
  preset.id = QUuid::createUuid();
  preset.name = name;
  // The preset is appended, keeping the list oldest first. The selection is set after the list, so
  // a receiver of the selection signal already finds the preset in the list.
  auto presets = cameraPresets_;
  presets.push_back(preset);
  setCameraPresets(std::move(presets));
  setSelectedCameraPresetID(preset.id);
  persist();
}

void PresetStore::saveMicPreset(const std::string& name, AudioInputManager& audio) {
  MicPreset preset;
  // Gain is recorded only while the device's volume is adjustable. Otherwise the preset has no
  // gain, and applying it leaves the current volume alone.
  if (audio.gainAdjustable()) preset.gain = audio.gain();
  preset.eq = audio.eq();
  preset.compressorEnabled = audio.compressorEnabled();
  preset.noise = audio.noise();
  preset.makeupGainDB = audio.makeupGainDB();
  // Stores the device's uid, not its numeric id. Applying looks the uid up in the current device
  // list.
  if (auto device = audio.selectedDevice()) preset.deviceUID = device->uid;
  preset.id = QUuid::createUuid();
  preset.name = name;
  auto presets = micPresets_;
  presets.push_back(preset);
  setMicPresets(std::move(presets));
  setSelectedMicPresetID(preset.id);
  persist();
}

void PresetStore::apply(const CameraPreset& preset, CameraManager& camera) {
  // A preset device that is not in the current camera list is skipped. The adjustments and
  // controls are still applied.
  if (preset.deviceID) {
    const auto& cameras = camera.cameras();
    const bool connected = std::any_of(cameras.begin(), cameras.end(),
                                       [&](const CameraInfo& info) { return info.id == *preset.deviceID; });
    if (connected) camera.setSelectedCameraID(*preset.deviceID);
  }
  camera.setAdjustments(preset.adjustments);
  // Written to whichever camera is selected now: the preset's when it was found.
  camera.applyControlValues(preset.uvcControls);
  setSelectedCameraPresetID(preset.id);
  persist();
}

void PresetStore::apply(const MicPreset& preset, AudioInputManager& audio) {
  if (preset.deviceUID) {
    const auto& devices = audio.devices();
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const InputDevice& device) { return device.uid == *preset.deviceUID; });
    // The device is found by uid and then selected by its numeric id in the current list. An
    // unplugged device leaves the selection unchanged.
    if (it != devices.end()) audio.setSelectedDeviceID(it->id);
  }
  audio.setEq(preset.eq);
  audio.setCompressorEnabled(preset.compressorEnabled);
  // A part the preset lacks leaves the manager's current value. Gain comes after the device
  // selection, so it lands on the device just selected.
  if (preset.noise) audio.setNoise(*preset.noise);
  if (preset.makeupGainDB) audio.setMakeupGainDB(*preset.makeupGainDB);
  if (preset.gain) audio.setGain(*preset.gain);
  setSelectedMicPresetID(preset.id);
  persist();
}

void PresetStore::deletePreset(const CameraPreset& preset) {
  auto presets = cameraPresets_;
  // Removes every entry with the id. An id that matches nothing still reassigns the list, emits
  // its signal and rewrites the file.
  std::erase_if(presets, [&](const CameraPreset& p) { return p.id == preset.id; });
  setCameraPresets(std::move(presets));
  // An empty selection never equals the id, so it stays empty without emitting a signal.
  if (selectedCameraPresetID_ == preset.id) setSelectedCameraPresetID(std::nullopt);
  persist();
}

void PresetStore::deletePreset(const MicPreset& preset) {
  auto presets = micPresets_;
  std::erase_if(presets, [&](const MicPreset& p) { return p.id == preset.id; });
  setMicPresets(std::move(presets));
  if (selectedMicPresetID_ == preset.id) setSelectedMicPresetID(std::nullopt);
  persist();
}

std::optional<QUuid> PresetStore::activeCameraPreset(const CameraManager& camera) const {
  const CameraPreset* preset = find(cameraPresets_, selectedCameraPresetID_);
  if (!preset) return std::nullopt;
  // Only the adjustments are compared. Changing the UVC controls or the camera leaves the preset
  // active.
  return preset->adjustments == camera.adjustments() ? std::optional<QUuid>(preset->id) : std::nullopt;
}

std::optional<QUuid> PresetStore::activeMicPreset(const AudioInputManager& audio) const {
  const MicPreset* preset = find(micPresets_, selectedMicPresetID_);
  if (!preset) return std::nullopt;
  // A preset without noise settings (written elsewhere) compares as the defaults.
  const bool matches = preset->eq == audio.eq() && preset->compressorEnabled == audio.compressorEnabled() &&
                       preset->noise.value_or(NoiseSettings{}) == audio.noise();
  return matches ? std::optional<QUuid>(preset->id) : std::nullopt;
}

}  // namespace orvella
