#pragma once
// The Camera tab, top to bottom: the camera preset strip, the live preview, the camera picker with
// the "Mirror" checkbox, a warning while camera access is denied, and a scrolling column with the
// cards "Virtual Camera", "Background", "Look — applies to Orvella output" and "Camera Hardware
// (UVC)" and the preset save bar. The tab keeps no settings of its own: every control reads and
// writes the camera manager or the preset store and follows their changes.
//
// A selected camera that is not listed (a remembered one not connected) leaves the picker without
// a title; the tab never changes the selection itself.
//
// Main thread only.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace orvella {

class BackgroundSection;
class CameraHardwareSection;
class CameraManager;
class LookSection;
class ModifierKeys;
class PresetSaveBar;
class PresetStore;
class PresetStrip;
class PreviewPane;
class StatusLabel;
class VirtualCameraSection;

class CameraControlsView final : public QWidget {
  Q_OBJECT

 public:
  CameraControlsView(CameraManager& camera, PresetStore& presets, ModifierKeys& modifiers, QWidget* parent = nullptr);

  PresetStrip* presetStrip() const { return strip_; }
  PreviewPane* previewPane() const { return preview_; }
  QComboBox* cameraPicker() const { return picker_; }
  QCheckBox* mirrorCheckbox() const { return mirror_; }
  StatusLabel* accessWarning() const { return accessWarning_; }
  QScrollArea* column() const { return column_; }
  VirtualCameraSection* virtualCameraSection() const { return virtualCamera_; }
  BackgroundSection* backgroundSection() const { return background_; }
  LookSection* lookSection() const { return look_; }
  CameraHardwareSection* hardwareSection() const { return hardware_; }
  PresetSaveBar* saveBar() const { return saveBar_; }

 private:
  void refreshPresets();
  void refreshCameras();
  void refreshMirror();

  CameraManager& camera_;
  PresetStore& presets_;
  PresetStrip* strip_;
  PreviewPane* preview_;
  QComboBox* picker_;
  QCheckBox* mirror_;
  StatusLabel* accessWarning_;
  QScrollArea* column_;
  QVBoxLayout* cards_;
  VirtualCameraSection* virtualCamera_;
  BackgroundSection* background_;
  LookSection* look_;
  CameraHardwareSection* hardware_;
  PresetSaveBar* saveBar_;
};

}  // namespace orvella
