#pragma once
// The model objects that the panel's views find around them. The application fills it once, in
// this order, and the objects live until the process ends; views never replace them.
//
// OrvellaApp creates the camera manager, the audio input manager and the preset store in
// createModelObjects(), then takes the shared updater.

namespace orvella {

class AudioInputManager;
class CameraManager;
class PresetStore;
class UpdaterManager;

struct PanelEnvironment {
  CameraManager* camera = nullptr;
  AudioInputManager* audio = nullptr;
  PresetStore* presets = nullptr;
  UpdaterManager* updater = nullptr;
};

}  // namespace orvella
