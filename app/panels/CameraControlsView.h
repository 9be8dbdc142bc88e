#pragma once
// The Camera tab: the camera preset strip at the top and a scrolling column that ends with the
// preset save bar. The camera's own cards (preview, picker, virtual camera, background, look,
// hardware) take their places in the column above the save bar.
//
// Main thread only.
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace orvella {

class CameraManager;
class ModifierKeys;
class PresetSaveBar;
class PresetStore;
class PresetStrip;

class CameraControlsView final : public QWidget {
  Q_OBJECT

 public:
  CameraControlsView(CameraManager& camera, PresetStore& presets, ModifierKeys& modifiers, QWidget* parent = nullptr);

  PresetStrip* presetStrip() const { return strip_; }
  QScrollArea* column() const { return column_; }
  PresetSaveBar* saveBar() const { return saveBar_; }

 private:
  void refreshPresets();

  CameraManager& camera_;
  PresetStore& presets_;
  PresetStrip* strip_;
  QScrollArea* column_;
  QVBoxLayout* cards_;
  PresetSaveBar* saveBar_;
};

}  // namespace orvella
