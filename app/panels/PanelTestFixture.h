#pragma once
// Tests of the panel's views: the audio manager on simulated devices under the deterministic loop
// (AudioManagerTest), the camera manager on simulated cameras (none plugged unless a test plugs
// one; the camera extension not installed), a simulated desktop with the Option key state, and a
// preset store whose file lives in a folder of its own. Both managers use the test's settings.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/shell/ModifierKeys.h"
#include "app/video/CameraManager.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VirtualCameraManager.h"
#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/segmentation/FakePersonSegmenter.h"
#include "platform/sysext/FakeSystemExtensionManager.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureAuthorization.h"
#include "app/shell/PresetStore.h"
#include "platform/desktop/SimulatedDesktop.h"

namespace orvella {

class PanelTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    desktop::Desktop::setCurrent(desktop_);
    capture_->addProvider(cameras_);
    VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::authorized);
    folder_ = std::filesystem::temp_directory_path() /
              ("orvella-panels-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override {
    presets_.reset();
    camera_.reset();
    loop.runUntilIdle();
    mediaSystem_->disconnectAll();
    AudioManagerTest::TearDown();
    desktop::Desktop::setCurrent(nullptr);
    std::filesystem::remove_all(folder_);
  }

  PresetStore& presetStore() {
    if (!presets_) presets_ = std::make_unique<PresetStore>(PresetFile(PresetFile::locationIn(folder_)));
    return *presets_;
  }
  void holdOption(bool held) {
    desktop_->postLocalEvent({desktop::EventType::flagsChanged, held ? desktop::Modifiers::option : 0});
  }
  // A microphone whose input volume can be set, and speakers.
  AudioInputManager& launchWithMicrophone() {
    addMic("Desk Mic", nullptr, {SimulatedVolumeControl{}});
    addSpeakers();
    return launch();
  }

  CameraManager& launchCamera() {
    CameraManager::Environment e;
    e.capture = capture_;
    e.usb = cameras_->usbHost();
    e.defaults = store.get();
    e.makeVirtualCamera = [this] {
      return VirtualCameraManager::create({mediaSystem_, extensions_, store.get(), true, 1});
    };
    e.makePipeline = [] {
      return VideoPipeline::create(std::make_unique<FakePersonSegmenter>(16, 9, [](double, double) { return 0; }),
                                   std::nullopt);
    };
    e.videoSelfTest = false;
    camera_ = std::make_unique<CameraManager>(std::move(e));
    loop.runUntilIdle();
    return *camera_;
  }

  // A widget is shown when it and every ancestor up to `root` are visible.
  static bool shown(const QWidget* w, const QWidget* root) { return w && w->isVisibleTo(root); }

  std::shared_ptr<desktop::SimulatedDesktop> desktop_ = std::make_shared<desktop::SimulatedDesktop>();
  ModifierKeys modifiers_{*desktop_};
  std::filesystem::path folder_;
  std::unique_ptr<PresetStore> presets_;
  std::shared_ptr<SimulatedCameras> cameras_ = std::make_shared<SimulatedCameras>();
  std::shared_ptr<VideoCaptureSystem> capture_ = VideoCaptureSystem::create();
  std::shared_ptr<MediaIOInProcessConnector> connector_ = std::make_shared<MediaIOInProcessConnector>();
  std::shared_ptr<MediaIOSystem> mediaSystem_ = MediaIOSystem::create(connector_);
  std::shared_ptr<FakeSystemExtensionManager> extensions_ = std::make_shared<FakeSystemExtensionManager>();
  std::unique_ptr<CameraManager> camera_;
};

}  // namespace orvella
