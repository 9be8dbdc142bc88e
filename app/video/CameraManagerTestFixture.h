#pragma once
// A camera manager on simulated cameras, a simulated USB host and an in-process camera extension
// (its two devices published or not), with in-memory settings and the debug log in a folder of
// the test's own, all on the deterministic loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/shell/DebugLogCapture.h"
#include "app/video/CameraManager.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VirtualCameraManager.h"
#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/FakePersonSegmenter.h"
#include "platform/sysext/FakeSystemExtensionManager.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureAuthorization.h"
#include "platform/videocapture/VideoCaptureSession.h"

namespace orvella {

struct CameraManagerProbe {
  static VideoCaptureSession& session(CameraManager& m) { return *m.session_; }
};

class CameraManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("orvella-camera-manager-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    capture->addProvider(cameras);
    VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::authorized);
  }
  void TearDown() override {
    manager.reset();
    loop.runUntilIdle();
    if (watcher) watcher->disconnectAll();
    mediaSystem->disconnectAll();
    connector->withdraw("ext");
    loop.runUntilIdle();
    std::filesystem::remove_all(dir);
  }

  // A USB webcam delivering 720p and 1080p at a few frames a second (enough to see them flow).
  std::shared_ptr<SimulatedCamera> plugWebcam(std::string name, std::uint32_t location,
                                              std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}}) {
    usb::SimulatedUvcCamera::Config uvc;
    uvc.name = std::move(name);
    uvc.locationID = location;
    SimulatedCamera::Config camera;
    camera.sizes = std::move(sizes);
    camera.frameRate = 4;
    return cameras->plugWebcam(uvc, camera);
  }

  CameraManager::Environment environment() {
    CameraManager::Environment e;
    e.capture = capture;
    e.usb = cameras->usbHost();
    e.defaults = &defaults;
    e.makeVirtualCamera = [this] { return VirtualCameraManager::create({mediaSystem, extensions, &defaults, true, 12}); };
    e.makePipeline = [] {
      return VideoPipeline::create(std::make_unique<FakePersonSegmenter>(16, 9, [](double, double) { return 0; }),
                                   std::nullopt);
    };
    e.videoSelfTest = false;
    e.selfTestMovie = dir / "videotest.mov";
    return e;
  }
  void start(CameraManager::Environment e) {
    manager = std::make_unique<CameraManager>(std::move(e));
    loop.runUntilIdle();
  }
  void start() { start(environment()); }

  // The camera extension is installed and running (its devices are published).
  void publishExtension() { connector->publish("ext", extension.provider); }
  // Another application starts (or stops) reading the virtual camera.
  void watch(bool on) {
    if (!watcher) watcher = MediaIOSystem::create(connector);
    for (auto device : watcher->devices()) {
      if (watcher->stringProperty(device, MediaIOProperty::deviceUID) != "OrvellaCameraDevice_UID") continue;
      auto stream = watcher->streams(device).at(0);
      on ? watcher->startStream(device, stream) : watcher->stopStream(device, stream);
    }
  }

  bool running() { return CameraManagerProbe::session(*manager).isRunning(); }
  std::optional<VideoCaptureFormat> streaming() { return CameraManagerProbe::session(*manager).streamingFormat(); }
  std::string inputName() {
    auto inputs = CameraManagerProbe::session(*manager).inputs();
    return inputs.empty() ? "" : inputs.front()->device().localizedName();
  }

  // The debug log's lines that begin with `prefix`, without their time stamps.
  std::vector<std::string> logWith(const std::string& prefix) {
    std::vector<std::string> lines;
    for (auto& l : debugLog.lines()) {
      if (l.rfind(prefix, 0) == 0) lines.push_back(l);
    }
    return lines;
  }

  rt::DeterministicLoop loop;
  testing::DebugLogCapture debugLog{"camera-manager-log"};
  std::filesystem::path dir;
  MemoryDefaults defaults;
  std::shared_ptr<SimulatedCameras> cameras = std::make_shared<SimulatedCameras>();
  std::shared_ptr<VideoCaptureSystem> capture = VideoCaptureSystem::create();
  testing::TestProvider extension{std::string("OrvellaCameraDevice_UID"), std::string("OrvellaCameraFeeder_UID")};
  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();
  std::shared_ptr<MediaIOSystem> mediaSystem = MediaIOSystem::create(connector);
  std::shared_ptr<MediaIOSystem> watcher;
  std::shared_ptr<FakeSystemExtensionManager> extensions = std::make_shared<FakeSystemExtensionManager>();
  std::unique_ptr<CameraManager> manager;
};

}  // namespace orvella
