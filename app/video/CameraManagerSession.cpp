// The camera manager's cameras and capture session: discovery, connecting the selected camera,
// the demand rule, permission, the session's input and start, the output resolution and hotplug.
#include <algorithm>

#include "app/shell/DebugLog.h"
#include "app/video/CameraManager.h"
#include "app/video/VideoSelfTest.h"
#include "app/video/VirtualCameraManager.h"
#include "platform/videocapture/VideoCaptureAuthorization.h"
#include "platform/videocapture/VideoCaptureDataOutput.h"
#include "platform/videocapture/VideoCaptureDeviceDiscoverySession.h"
#include "platform/videocapture/VideoCaptureSession.h"

namespace orvella {

// Lists external, built-in wide-angle and continuity devices and hands them to setCameras in
// discovery order, so handleHotplug, which reads cameras_ right after this call, falls back to the
// first device discovery returned.
void CameraManager::refreshCameras() {
  const VideoCaptureDeviceDiscoverySession discovery(
      {VideoCaptureDeviceType::external, VideoCaptureDeviceType::builtInWideAngleCamera,
       VideoCaptureDeviceType::continuityCamera},
      environment_.capture);
  std::vector<CameraInfo> listed;
  for (const auto& device : discovery.devices()) {
    // The camera extension's own devices.
    if (device.localizedName().find("Orvella") != std::string::npos) continue;
    listed.push_back({device.uniqueID(), device.localizedName()});
  }
  setCameras(std::move(listed));
}

void CameraManager::connectToSelectedCamera() {
  // The hardware state is reset before any check, so an early return below leaves no controller or
  // controls from the previous camera behind.
  hardware_.reset();
  setHardwareControlAvailable(false);
  if (!selectedCameraID_) return;
  const auto device = VideoCaptureDevice::withUniqueID(*selectedCameraID_, environment_.capture);
  if (!device) return;
  hardware_.setController(UVCController::controller(*environment_.usb, device->uniqueID(), device->localizedName()));
  // Availability follows whether a controller could be made for this device; the controls are
  // probed even when none was made.
  setHardwareControlAvailable(hardware_.hasController());
  hardware_.probeControls();
  // Reached only when the selected ID resolves to a device; on either early return the session
  // keeps whatever input and running state it had.
  updateSessionState();
}

// Capture is wanted while the panel is open, or while sending is on, the extension is installed
// and a consumer is active; installing, awaiting approval or an error never count, even with a
// consumer.
void CameraManager::updateSessionState() {
  // After shutDown nothing here can start or stop the session again.
  if (shutDown_) return;
  const bool watched = virtualCameraSendEnabled_ &&
                       virtualCamera_->status().kind() == VirtualCameraStatus::Kind::installed &&
                       virtualCamera_->consumerActive();
  if (panelVisible_ || watched) {
    requestAccessAndConfigure();
    return;
  }
  // Input and output stay attached, so the next start with the same camera needs no configuration.
  sessionQueue_.async([session = session_] {
    if (session->isRunning()) session->stopRunning();
  });
}

// Only the authorized status configures at once; the others either prompt or just record the
// denial, and nothing is logged for them.
void CameraManager::requestAccessAndConfigure() {
  switch (VideoCaptureAuthorization::status()) {
    case VideoCaptureAuthorizationStatus::authorized:
      configureAndStartSession();
      return;
    case VideoCaptureAuthorizationStatus::notDetermined:
      // The answer comes back on another thread and is moved to the main queue, where the manager
      // may already be destroyed; the QPointer turns that case into a no-op.
      VideoCaptureAuthorization::requestAccess([self = QPointer<CameraManager>(this)](bool granted) {
        rt::DispatchQueue::main().async([self, granted] {
          if (!self) return;
          // Both answers are recorded, so a grant also clears an earlier denial.
          self->setCameraPermissionDenied(!granted);
          if (granted) self->configureAndStartSession();
        });
      });
      return;
    case VideoCaptureAuthorizationStatus::denied:
    case VideoCaptureAuthorizationStatus::restricted:
      setCameraPermissionDenied(true);
      return;
  }
}

void CameraManager::configureAndStartSession() {
  if (shutDown_) return;  // a permission answer that arrives during the quit
  // A remembered ID that no connected device has gives nullopt here, so nothing is queued and the
  // log says no selected device.
  const auto device = selectedCameraID_ ? VideoCaptureDevice::withUniqueID(*selectedCameraID_, environment_.capture)
                                        : std::nullopt;
  if (!device) {
    DebugLog::log("video session: no selected device");
    return;
  }
  // The device is resolved now but used later on the queue; if it is unplugged in between, making
  // the input fails, the commit leaves no input and the session still starts, logging inputs=0.
  sessionQueue_.async([session = session_, device = *device] {
    const std::string name = device.localizedName();
    const auto inputs = session->inputs();
    // Reconnecting the camera the session already has costs no reconfiguration.
    if (inputs.empty() || inputs.front()->device().uniqueID() != device.uniqueID()) {
      session->beginConfiguration();
      // Every old input is removed before the new one is made, so a failed or refused input leaves
      // the session with none rather than the previous camera.
      for (const auto& input : inputs) session->removeInput(input);
      std::string error;
      auto input = VideoCaptureDeviceInput::make(device, &error);
      if (!input) {
        DebugLog::log("video session: input FAILED for " + name + ": " + error);
      } else if (session->canAddInput(input)) {
        session->addInput(input);
      } else {
        DebugLog::log("video session: cannot add input for " + name);
      }
      session->commitConfiguration();
    }
    if (!session->isRunning()) session->startRunning();
    DebugLog::log("video session: " + name + " running=" + logBool(session->isRunning()) +
                  " inputs=" + std::to_string(session->inputs().size()));
  });
}

// Queued on every call, even with an unchanged preset; a preset the camera cannot take is logged
// and the previous preset stays in force.
void CameraManager::applyOutputResolution() {
  sessionQueue_.async([session = session_, preset = sessionPreset(outputResolution_)] {
    session->beginConfiguration();
    if (session->canSetSessionPreset(preset)) {
      session->setSessionPreset(preset);
    } else {
      DebugLog::log("resolution: preset " + std::string(presetString(preset)) + " unsupported by current camera");
    }
    session->commitConfiguration();
  });
}

void CameraManager::shutDown() {
  // shutDown_ also blocks updateSessionState and configureAndStartSession, so after this nothing
  // starts capture again.
  if (shutDown_) return;
  shutDown_ = true;
  if (videoSelfTest_) videoSelfTest_->stop();
  // After the stop no frame reaches the output; one the output handed over before it may still
  // wait for the queue, and finds no receiver.
  sessionQueue_.sync([session = session_] {
    if (session->isRunning()) session->stopRunning();
  });
  videoOutput_->setSampleBufferDelegate(nullptr, sessionQueue_);
  // An empty sync returns only after every block queued before it has run, so no earlier session
  // work outlives shutDown.
  sessionQueue_.sync([] {});
}

// Any hotplug reconnects a selection that is still listed, reprobing its controls even when
// another device changed; otherwise the first listed camera is chosen, or none when the list is
// empty.
void CameraManager::handleHotplug() {
  refreshCameras();
  if (selectedCameraID_ && std::any_of(cameras_.begin(), cameras_.end(),
                                       [&](const CameraInfo& c) { return c.id == *selectedCameraID_; })) {
    connectToSelectedCamera();
    return;
  }
  setSelectedCameraID(cameras_.empty() ? std::nullopt : std::optional<std::string>(cameras_.front().id));
}

}  // namespace orvella
