#pragma once
// The application and its one scene: a status item titled "Orvella" with the
// "video.badge.waveform" symbol, whose panel window holds the root view. The application owns the
// model objects for the life of the process and hands them, with the shared updater, to the root
// view through the panel environment. Closing the panel leaves everything running; opening it
// again shows the same view around the same objects.
//
// On a desktop without a tray the status item's panel is an ordinary window, which opens at
// launch; starting the program again (SingleInstance) opens it again.
//
// The quit (the panel's Quit, SIGTERM or SIGINT, the end of --run-seconds) ends the event loop;
// shutDown() then winds the program down before anything is torn down: the panel's views go
// first (they observe the model objects), then the video engine stops its capture and lets the
// capture queue run dry, so that no frame is in flight when the libraries unload, then the audio
// engine stops. The settings' last changes go to the disk after it (main()).
//
// Main thread only.
#include <QObject>

#include <functional>
#include <memory>

#include "app/shell/PanelEnvironment.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/StatusItem.h"

class QWidget;

namespace orvella {

class AudioInputManager;
class CameraManager;
class PresetStore;
class SingleInstance;

class OrvellaApp final : public QObject {
  Q_OBJECT

 public:
  // Builds the panel's root view around the environment; the default is MenuBarView.
  using RootViewFactory = std::function<QWidget*(const PanelEnvironment&)>;

  explicit OrvellaApp(desktop::Desktop& desktop, RootViewFactory rootView = {});
  // Shuts down first when that has not happened.
  ~OrvellaApp() override;

  // The program's orderly end, once, after the event loop; the model objects stay until the
  // application goes, their engines stopped.
  void shutDown();

  desktop::StatusItem& statusItem() { return *statusItem_; }
  // A later start of the program shows the panel.
  void showPanelOnLaterStarts(SingleInstance& instance);
  const PanelEnvironment& environment() const { return environment_; }

 private:
  void createModelObjects();

  std::unique_ptr<desktop::StatusItem> statusItem_;
  std::unique_ptr<CameraManager> camera_;
  std::unique_ptr<AudioInputManager> audio_;
  std::unique_ptr<PresetStore> presets_;
  PanelEnvironment environment_;
  bool shutDown_ = false;
};

}  // namespace orvella
