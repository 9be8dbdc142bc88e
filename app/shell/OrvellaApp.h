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
// The program launches in steps (LaunchSteps): the status item first, so that its icon is in the
// tray before anything else, then, one step per turn of the event loop, the devices, the model
// objects and the panel's content, each step short, so that the tray's request for the icon is
// answered before the first or between two of them. Whatever wants the panel before the last
// step (a click on the icon, a later start of the program) finishes the launch at once and then
// sees the panel.
//
// The quit (the panel's Quit, SIGTERM or SIGINT, the end of --run-seconds) ends the event loop;
// shutDown() then winds the program down before anything is torn down: the libraries' background
// load (FFmpeg's, ff::preload()) ends first, waited for when under way and dropped when not yet
// begun, then the panel's views go (they observe the model objects), then the video engine stops its capture and lets the
// capture queue run dry, so that no frame is in flight when the libraries unload, then the audio
// engine stops. The settings' last changes go to the disk after it (main()).
//
// Main thread only.
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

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

  // What the program does around the model objects when it launches: `devices` before the
  // first of them is made (the audio and video devices they use), `launched` once the panel's
  // content is built.
  struct LaunchSteps {
    std::function<void()> devices;
    std::function<void()> launched;
  };

  // Launches at once: the status item, the model objects and the panel's content.
  explicit OrvellaApp(desktop::Desktop& desktop, RootViewFactory rootView = {});
  // Launches the status item at once and the rest in steps from the event loop (at once where
  // the panel is a window, which opens at launch).
  OrvellaApp(desktop::Desktop& desktop, LaunchSteps launch, RootViewFactory rootView = {});
  // Shuts down first when that has not happened.
  ~OrvellaApp() override;

  // Runs what is left of the launch now.
  void finishLaunching();
  bool isLaunched() const { return nextStep_ == steps_.size(); }

  // The program's orderly end, once, after the event loop; the model objects stay until the
  // application goes, their engines stopped.
  void shutDown();

  desktop::StatusItem& statusItem() { return *statusItem_; }
  // A later start of the program shows the panel.
  void showPanelOnLaterStarts(SingleInstance& instance);
  // The model objects and the updater; complete once launched.
  const PanelEnvironment& environment() const { return environment_; }

 private:
  // How long the launch waits for the tray's first request before its first step.
  static constexpr int kTrayAnswerMs = 50;

  void planLaunch(LaunchSteps launch, RootViewFactory rootView);
  void continueLaunching();
  void runStep();

  std::unique_ptr<desktop::StatusItem> statusItem_;
  std::unique_ptr<CameraManager> camera_;
  std::unique_ptr<AudioInputManager> audio_;
  std::unique_ptr<PresetStore> presets_;
  PanelEnvironment environment_;
  std::vector<std::function<void()>> steps_;
  std::size_t nextStep_ = 0;
  bool inStep_ = false;
  bool shutDown_ = false;
};

}  // namespace orvella
