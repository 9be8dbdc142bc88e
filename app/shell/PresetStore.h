#pragma once
// The named camera and mic presets: both lists, oldest first, and the preset last saved or
// applied on each side. Saving reads the current set-up from the camera or audio manager;
// applying writes a preset back by assigning the managers' published properties, so their own
// reactions (pipeline, engine rebuild, stored settings) run. Every save, apply and delete rewrites
// the preset file (PresetFile); creation reads it once and never writes. No operation reports an
// error: a failed write leaves the change in memory and the file as it was.
//
// Every assignment of a published property notifies (also of an equal value).
// Main thread only; no lock, no queue of its own (the file is written synchronously).
#include <QObject>
#include <QUuid>

#include <optional>
#include <string>
#include <vector>

#include "app/shell/CameraPreset.h"
#include "app/shell/MicPreset.h"
#include "app/shell/PresetFile.h"
#include "app/shell/PresetLibrary.h"

namespace orvella {

class AudioInputManager;
class CameraManager;

class PresetStore final : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::vector<orvella::CameraPreset> cameraPresets READ cameraPresets NOTIFY cameraPresetsChanged)
  Q_PROPERTY(std::vector<orvella::MicPreset> micPresets READ micPresets NOTIFY micPresetsChanged)
  Q_PROPERTY(std::optional<QUuid> selectedCameraPresetID READ selectedCameraPresetID NOTIFY
                 selectedCameraPresetIDChanged)
  Q_PROPERTY(std::optional<QUuid> selectedMicPresetID READ selectedMicPresetID NOTIFY selectedMicPresetIDChanged)

 public:
  using Library = PresetLibrary;

  // Loads the standard preset file.
  explicit PresetStore(QObject* parent = nullptr);
  explicit PresetStore(PresetFile file, QObject* parent = nullptr);
  ~PresetStore() override;

  const std::vector<CameraPreset>& cameraPresets() const { return cameraPresets_; }
  const std::vector<MicPreset>& micPresets() const { return micPresets_; }
  const std::optional<QUuid>& selectedCameraPresetID() const { return selectedCameraPresetID_; }
  const std::optional<QUuid>& selectedMicPresetID() const { return selectedMicPresetID_; }

  // The first preset of the list with the id (the tabs look a chip's preset up by its id).
  std::optional<CameraPreset> cameraPreset(const QUuid& id) const;
  std::optional<MicPreset> micPreset(const QUuid& id) const;

  // The name is kept as given (the save bar trims it and never passes an empty one).
  void saveCameraPreset(const std::string& name, CameraManager& camera);
  void saveMicPreset(const std::string& name, AudioInputManager& audio);
  void apply(const CameraPreset& preset, CameraManager& camera);
  void apply(const MicPreset& preset, AudioInputManager& audio);
  // Removes every preset with the preset's id; clears the side's selection when it was that id.
  void deletePreset(const CameraPreset& preset);
  void deletePreset(const MicPreset& preset);

  // The selected preset's id while its look and background values equal the camera's exactly.
  std::optional<QUuid> activeCameraPreset(const CameraManager& camera) const;
  // The selected preset's id while its equaliser, compressor switch and noise settings (the
  // defaults when it has none) equal the audio manager's exactly.
  std::optional<QUuid> activeMicPreset(const AudioInputManager& audio) const;

 signals:
  void cameraPresetsChanged();
  void micPresetsChanged();
  void selectedCameraPresetIDChanged();
  void selectedMicPresetIDChanged();

 private:
  void setCameraPresets(std::vector<CameraPreset> presets);
  void setMicPresets(std::vector<MicPreset> presets);
  void setSelectedCameraPresetID(std::optional<QUuid> id);
  void setSelectedMicPresetID(std::optional<QUuid> id);
  void persist();

  PresetFile file_;
  std::vector<CameraPreset> cameraPresets_;
  std::vector<MicPreset> micPresets_;
  std::optional<QUuid> selectedCameraPresetID_;
  std::optional<QUuid> selectedMicPresetID_;
};

}  // namespace orvella
