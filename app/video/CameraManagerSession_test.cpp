// The camera manager's cameras and session: the demand rule, hotplug, a remembered camera that is
// missing, the output resolution, permission, the camera list and the hardware controls.
#include "app/video/CameraManagerTestFixture.h"

namespace orvella {
namespace {

// Covers the demand rule in updateSessionState: panel, sending, installed extension and an active
// consumer.
TEST_F(CameraManagerTest, TheSessionRunsWhileThePanelIsOpenOrSomeoneWatchesWhatIsSent) {
  plugWebcam("Desk Cam", 0x14100000);
  publishExtension();
  start();
  ASSERT_EQ(manager->virtualCamera().status(), VirtualCameraStatus::installed());
  EXPECT_FALSE(running());

  manager->setPanelVisible(true);
  // setPanelVisible only queues the start, so nothing has run yet.
  EXPECT_FALSE(running()) << "the session is changed on the capture queue";
  loop.advanceSeconds(1);
  EXPECT_TRUE(running());
  EXPECT_EQ(inputName(), "Desk Cam");
  EXPECT_EQ(streaming()->height, 1080);
  // At four frames a second, one second gives a few frames.
  EXPECT_GE(manager->pipeline().frameCounter(), 3) << "frames reach the pipeline";
  EXPECT_EQ(logWith("video session"), std::vector<std::string>{"video session: Desk Cam running=true inputs=1"});
  manager->setPanelVisible(false);
  loop.runUntilIdle();
  EXPECT_FALSE(running());
  // updateSessionState's stop leaves the input attached for the next start.
  EXPECT_EQ(CameraManagerProbe::session(*manager).inputs().size(), 1u) << "stopping keeps the input";

  // Panel closed, sending on, extension installed: only while someone watches.
  manager->setVirtualCameraSendEnabled(true);
  loop.runUntilIdle();
  EXPECT_FALSE(running());
  watch(true);
  loop.advanceSeconds(2.1);  // the virtual camera's poll, then the change notification
  ASSERT_TRUE(manager->virtualCamera().consumerActive());
  EXPECT_TRUE(running());
  manager->setVirtualCameraSendEnabled(false);
  loop.runUntilIdle();
  EXPECT_FALSE(running()) << "sending off stops the session while the panel is closed";
  manager->setVirtualCameraSendEnabled(true);
  loop.runUntilIdle();
  EXPECT_TRUE(running()) << "and it starts again while the watcher remains";
  watch(false);
  loop.advanceSeconds(2.1);
  EXPECT_FALSE(manager->virtualCamera().consumerActive());
  EXPECT_FALSE(running());

  // Someone watches, but the extension is not (or no longer) installed: only the panel counts.
  manager.reset();
  connector->withdraw("ext");
  start();
  watch(true);
  // Longer than two of the two-second polls, so the watcher would have been seen if it could
  // count.
  loop.advanceSeconds(4.5);
  EXPECT_NE(manager->virtualCamera().status(), VirtualCameraStatus::installed());
  EXPECT_FALSE(running());
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  EXPECT_TRUE(running());
}

// Each non-installed state stops the session at once, though the watcher is still counted.
TEST_F(CameraManagerTest, OnlyAnInstalledExtensionLetsAWatcherKeepTheSessionRunning) {
  plugWebcam("Desk Cam", 0x14100000);
  publishExtension();
  start();
  manager->setVirtualCameraSendEnabled(true);
  watch(true);
  loop.advanceSeconds(2.1);
  ASSERT_TRUE(manager->virtualCamera().consumerActive());
  ASSERT_TRUE(running());

  // Activating the extension again passes through states that are not "installed"; the watcher
  // is still counted (the next poll is 2 s away), yet none of them keeps the session running.
  manager->virtualCamera().installExtension();
  loop.runUntilIdle();
  EXPECT_EQ(manager->virtualCamera().status(), VirtualCameraStatus::installing());
  ASSERT_TRUE(manager->virtualCamera().consumerActive());
  EXPECT_FALSE(running());
  extensions->needsApproval(0);
  loop.runUntilIdle();
  EXPECT_EQ(manager->virtualCamera().status(), VirtualCameraStatus::awaitingApproval());
  EXPECT_FALSE(running());
  extensions->fail(SystemExtensionError::validationFailed, "Bad signature", 0);
  loop.runUntilIdle();
  EXPECT_EQ(manager->virtualCamera().status(), VirtualCameraStatus::error("Bad signature"));
  EXPECT_FALSE(running());
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  EXPECT_TRUE(running()) << "the open panel runs it whatever the extension's state";
  manager->setPanelVisible(false);
  loop.runUntilIdle();
  EXPECT_FALSE(running());

  // Completing the activation makes the status installed again, and the remaining watcher restarts
  // the session with the panel closed.
  manager->virtualCamera().installExtension();
  extensions->finish(SystemExtensionRequestResult::completed, 1);
  loop.runUntilIdle();
  EXPECT_EQ(manager->virtualCamera().status(), VirtualCameraStatus::installed());
  EXPECT_TRUE(running()) << "installed again while the watcher remains";
}

TEST_F(CameraManagerTest, SessionWorkRunsOnTheCaptureQueueInTheOrderHandedOver) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  auto b = plugWebcam("Side Cam", 0x14200000);
  start();

  // A quick open and close: started, then stopped.
  manager->setPanelVisible(true);
  // Both changes queue their work before the loop runs it: the start and then the stop, so one log
  // line and a stopped session.
  manager->setPanelVisible(false);
  loop.runUntilIdle();
  EXPECT_EQ(logWith("video session"), std::vector<std::string>{"video session: Desk Cam running=true inputs=1"});
  EXPECT_FALSE(running());

  // Connecting the camera the session already has keeps its input: no reconfiguration.
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  // The input object itself is kept, to show it is the same one after the hotplug.
  const auto input = CameraManagerProbe::session(*manager).inputs().at(0);
  // The hotplug reconnects the selected camera; since it is already the session's input,
  // configureAndStartSession skips the configuration and the same input remains.
  plugWebcam("Third Cam", 0x14300000);
  loop.runUntilIdle();
  ASSERT_EQ(manager->selectedCameraID(), a->uniqueID());
  EXPECT_EQ(CameraManagerProbe::session(*manager).inputs().at(0), input);
  EXPECT_TRUE(running());

  // The newly chosen camera goes between the decision on the main thread and the capture queue's
  // turn: the session is committed without an input and started all the same. The hotplug that
  // follows selects the first listed camera, and connecting it puts that camera in.
  manager->setPanelVisible(false);
  // With the panel closed, connecting Side Cam only queues a stop.
  manager->setSelectedCameraID(b->uniqueID());
  loop.runUntilIdle();
  manager->setPanelVisible(true);
  // Side Cam was resolved on the main thread by the panel's demand, but is gone before the queue
  // makes its input.
  cameras->unplug(b);
  loop.runUntilIdle();
  const auto lines = logWith("video session");
  ASSERT_GE(lines.size(), 3u);
  // The last three lines: the failed input, the start with no input, then the hotplug's reconnect
  // of Desk Cam.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
                "video session: input FAILED for Side Cam: Cannot use Side Cam: the device is not connected",
                "video session: Side Cam running=true inputs=0",
                "video session: Desk Cam running=true inputs=1"}));
  EXPECT_EQ(manager->selectedCameraID(), a->uniqueID());
  EXPECT_EQ(inputName(), "Desk Cam");
  EXPECT_TRUE(running());
}

TEST_F(CameraManagerTest, UnpluggingTheSelectedCameraSelectsTheFirstListedAndPluggingItBackKeepsThat) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  auto b = plugWebcam("Side Cam", 0x14200000);
  start();
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  ASSERT_EQ(inputName(), "Desk Cam");

  // The selected camera leaves, so the first remaining one is selected, stored, given controls and
  // put into the running session.
  cameras->unplug(a);
  loop.runUntilIdle();
  EXPECT_EQ(manager->cameras(), (std::vector<CameraInfo>{{b->uniqueID(), "Side Cam"}}));
  EXPECT_EQ(manager->selectedCameraID(), b->uniqueID());
  EXPECT_EQ(defaults.stringForKey(CameraManager::kLastCameraIDKey), b->uniqueID());
  EXPECT_TRUE(manager->hardwareControlAvailable());
  EXPECT_EQ(inputName(), "Side Cam") << "the running session takes the new camera";
  EXPECT_TRUE(running());

  // Any device coming back reconnects the selected camera, which stays selected.
  auto sideUsb = cameras->usbCamera(b);
  // Clearing the recorded requests lets the test see the reconnect read Side Cam's controls again.
  sideUsb->clearRequests();
  // Desk Cam returning does not take the selection back; handleHotplug keeps a selection that is
  // still listed.
  cameras->plugBack(a);
  loop.runUntilIdle();
  EXPECT_EQ(manager->cameras().size(), 2u);
  EXPECT_EQ(manager->selectedCameraID(), b->uniqueID());
  EXPECT_FALSE(sideUsb->requests().empty()) << "its hardware controls are read again";
  EXPECT_EQ(inputName(), "Side Cam");
}

// Every demand after shutDown is checked, including a second shutDown.
TEST_F(CameraManagerTest, ShutDownStopsTheCaptureForGoodWhateverAsksForItAfterwards) {
  plugWebcam("Desk Cam", 0x14100000);
  publishExtension();
  start();
  manager->setVirtualCameraSendEnabled(true);
  manager->setPanelVisible(true);
  watch(true);
  loop.advanceSeconds(3);
  ASSERT_TRUE(running());
  ASSERT_TRUE(manager->virtualCamera().consumerActive());

  // shutDown's sync stop makes the session stopped by the time it returns.
  manager->shutDown();
  EXPECT_FALSE(running()) << "stopped before shutDown() returns";
  const auto frames = manager->pipeline().frameCounter();
  // Everything that would start the session again: the panel, a watcher of the virtual camera
  // (its poll), a camera plugged in, another resolution.
  manager->setPanelVisible(true);
  plugWebcam("Side Cam", 0x14200000);
  manager->setOutputResolution(OutputResolution::hd720);
  // Covers several virtual camera polls and, at four frames a second, many frames that would have
  // arrived.
  loop.advanceSeconds(5);
  EXPECT_FALSE(running());
  EXPECT_EQ(manager->pipeline().frameCounter(), frames) << "no frame reaches the pipeline after the shutdown";
  manager->shutDown();  // a second call changes nothing
  EXPECT_FALSE(running());
}

TEST_F(CameraManagerTest, UnpluggingTheOnlyCameraClearsTheSelectionUntilItComesBack) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  start();
  manager->setPanelVisible(true);
  loop.advanceSeconds(1);
  const auto framesBefore = manager->pipeline().frameCounter();

  // With the list empty, nothing is selected: the stored key goes, the controls empty and the
  // session stops though the panel is open.
  cameras->unplug(a);
  loop.advanceSeconds(1);
  EXPECT_TRUE(manager->cameras().empty());
  EXPECT_EQ(manager->selectedCameraID(), std::nullopt);
  EXPECT_FALSE(defaults.contains(CameraManager::kLastCameraIDKey));
  EXPECT_FALSE(manager->hardwareControlAvailable());
  EXPECT_TRUE(manager->sliders().empty());
  EXPECT_EQ(manager->autoExposure(), std::nullopt);
  EXPECT_FALSE(running());
  // A frame already handed over before the stop may still arrive, hence the allowance of one.
  EXPECT_LE(manager->pipeline().frameCounter(), framesBefore + 1);

  // The camera coming back is the first listed, so it is selected, stored and started, since the
  // panel is still open.
  cameras->plugBack(a);
  loop.advanceSeconds(1);
  EXPECT_EQ(manager->selectedCameraID(), a->uniqueID());
  EXPECT_EQ(defaults.stringForKey(CameraManager::kLastCameraIDKey), a->uniqueID());
  EXPECT_TRUE(manager->hardwareControlAvailable());
  EXPECT_TRUE(running()) << "the panel is still open";
  EXPECT_GT(manager->pipeline().frameCounter(), framesBefore + 1);
}

TEST_F(CameraManagerTest, ARememberedCameraThatIsMissingStaysSelectedUntilTheNextHotplug) {
  // An ID that no plugged camera has.
  const std::string absent = "0x14900000046d085e";
  defaults.setString(CameraManager::kLastCameraIDKey, absent);
  auto a = plugWebcam("Desk Cam", 0x14100000);
  start();
  // Start-up keeps the remembered ID though no device matches; connecting returns early, so there
  // are no controls.
  EXPECT_EQ(manager->selectedCameraID(), absent);
  EXPECT_FALSE(manager->hardwareControlAvailable());
  EXPECT_TRUE(manager->sliders().empty());
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  EXPECT_FALSE(running());
  // Permission is authorized, so configureAndStartSession runs, finds no device, logs and starts
  // nothing.
  EXPECT_EQ(logWith("video session"), std::vector<std::string>{"video session: no selected device"});

  // Any hotplug drops the unlisted selection for the first listed camera, which the open panel
  // then starts.
  plugWebcam("Side Cam", 0x14200000);
  loop.runUntilIdle();
  EXPECT_EQ(manager->selectedCameraID(), a->uniqueID()) << "the first listed camera";
  EXPECT_EQ(defaults.stringForKey(CameraManager::kLastCameraIDKey), a->uniqueID());
  EXPECT_TRUE(running());
}

TEST_F(CameraManagerTest, TheOutputResolutionSetsTheSessionPresetWhenTheCameraHasIt) {
  plugWebcam("Desk Cam", 0x14100000);
  start();
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  // Before any resolution is chosen, the camera streams its 1920-wide format.
  EXPECT_EQ(streaming()->width, 1920);

  manager->setOutputResolution(OutputResolution::hd720);
  loop.runUntilIdle();
  EXPECT_EQ(CameraManagerProbe::session(*manager).sessionPreset(), VideoCaptureSessionPreset::hd1280x720);
  EXPECT_EQ(streaming()->width, 1280);

  manager->setOutputResolution(OutputResolution::uhd4k);
  // Each set reapplies the preset, so two log lines; the 4K preset is refused and 720p stays in
  // force.
  manager->setOutputResolution(OutputResolution::uhd4k);
  loop.runUntilIdle();
  EXPECT_EQ(CameraManagerProbe::session(*manager).sessionPreset(), VideoCaptureSessionPreset::hd1280x720);
  EXPECT_EQ(streaming()->width, 1280);
  EXPECT_EQ(logWith("resolution"), std::vector<std::string>(2, "resolution: preset 3840x2160 unsupported by current camera"))
      << "applied again on every set";
  // The choice is stored even though this camera cannot apply it.
  EXPECT_EQ(defaults.stringForKey(CameraManager::kOutputResolutionKey), "uhd4k");

  // At start-up the stored preset is set without asking; the camera then gives what fits.
  manager.reset();
  start();
  EXPECT_EQ(CameraManagerProbe::session(*manager).sessionPreset(), VideoCaptureSessionPreset::hd4K3840x2160);
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  // The stored 4K preset is in the session, yet this camera has no such size and streams its
  // 1920-wide format.
  EXPECT_EQ(streaming()->width, 1920);
}

TEST_F(CameraManagerTest, CameraPermissionIsAskedWhenTheSessionFirstHasToRun) {
  plugWebcam("Desk Cam", 0x14100000);
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::notDetermined);
  VideoCaptureAuthorization::setSimulatedAnswer(false);
  start();
  EXPECT_EQ(VideoCaptureAuthorization::status(), VideoCaptureAuthorizationStatus::denied) << "asked at start-up";
  EXPECT_FALSE(manager->cameraPermissionDenied()) << "the start-up answer is ignored";
  // The first demand finds the denied status and only records it, without a prompt or a log line.
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  EXPECT_TRUE(manager->cameraPermissionDenied());
  EXPECT_FALSE(running());
  EXPECT_TRUE(logWith("video session").empty()) << "nothing is logged";

  // A prompt at the first demand: a grant starts the session.
  manager->setPanelVisible(false);
  manager.reset();
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::authorized);
  start();
  // Authorized at start-up and not determined by the first demand, so the prompt comes from
  // requestAccessAndConfigure.
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::notDetermined);
  VideoCaptureAuthorization::setSimulatedAnswer(true);
  const int prompts = VideoCaptureAuthorization::promptCount();
  manager->setPanelVisible(true);
  loop.runUntilIdle();
  EXPECT_EQ(VideoCaptureAuthorization::promptCount(), prompts + 1);
  EXPECT_FALSE(manager->cameraPermissionDenied());
  EXPECT_TRUE(running());
}

TEST_F(CameraManagerTest, TheListLeavesOutEveryDeviceNamedOrvella) {
  // Only names containing the capitalized marker are dropped; the lowercase one stays and, listed
  // first, becomes the selection.
  for (const char* name : {"Orvella Camera", "Orvella Camera Feeder", "orvella cam", "Desk Cam"}) {
    SimulatedCamera::Config c;
    c.uniqueID = std::string(name) + "_ID";
    c.name = name;
    cameras->plug(c);
  }
  start();
  std::vector<std::string> names;
  for (const auto& c : manager->cameras()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"orvella cam", "Desk Cam"}));
  EXPECT_EQ(manager->selectedCameraID(), "orvella cam_ID");
}

TEST_F(CameraManagerTest, HardwareControlsFollowTheSelectedCamera) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  auto b = plugWebcam("Side Cam", 0x14200000);
  start();
  ASSERT_TRUE(manager->hardwareControlAvailable());
  EXPECT_EQ(manager->sliders().size(), 13u);
  EXPECT_EQ(manager->autoWhiteBalance(), true);
  manager->setSlider(UVCControlID::brightness, 12);
  // The slider writes straight through to the selected camera's USB control.
  EXPECT_EQ(cameras->usbCamera(a)->current(usb::UvcEntity::processingUnit, 0x02), 12);
  // Values read from the first camera, applied to the second camera below.
  const UVCControlValues values = manager->captureControlValues();

  int sliderSignals = 0;
  QObject::connect(manager.get(), &CameraManager::slidersChanged, [&] { ++sliderSignals; });
  // Connecting the new camera empties the sliders first and then probes its controls: two signals.
  manager->setSelectedCameraID(b->uniqueID());
  EXPECT_EQ(sliderSignals, 2) << "emptied, then probed";
  EXPECT_EQ(manager->sliders().at(UVCControlID::brightness).value, 0);
  // Applying the values writes them to Side Cam's USB controls and updates its sliders to match.
  manager->applyControlValues(values);
  EXPECT_EQ(cameras->usbCamera(b)->current(usb::UvcEntity::processingUnit, 0x02), 12);
  EXPECT_EQ(manager->sliders().at(UVCControlID::brightness).value, 12);
  manager->setAutoExposure(false);
  EXPECT_EQ(manager->autoExposure(), false);
  // Resetting returns both the automatic exposure and the brightness slider to the camera's
  // defaults.
  manager->resetToDefaults();
  EXPECT_EQ(manager->autoExposure(), true);
  EXPECT_EQ(manager->sliders().at(UVCControlID::brightness).value, 0);
}

}  // namespace
}  // namespace orvella
