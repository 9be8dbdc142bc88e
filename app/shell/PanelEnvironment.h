#pragma once
// The model objects that the panel's views find around them. The application fills it once, in
// this order, and the objects live until the process ends; views never replace them.
//
// The camera manager, the audio input manager and the preset store take their places here,
// ahead of the updater and in that order, as those objects join the program (OrvellaApp creates
// them in createModelObjects()).

namespace orvella {

class AudioInputManager;
class CameraManager;
class UpdaterManager;

struct PanelEnvironment {
  CameraManager* camera = nullptr;
  AudioInputManager* audio = nullptr;
  UpdaterManager* updater = nullptr;
};

}  // namespace orvella
