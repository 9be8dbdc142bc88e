// The camera manager's state, persistence, start-up, looks, watermark and the self-test schedule.
// The cameras and the session are in CameraManagerSession.cpp.
#include "app/video/CameraManager.h"

#include "app/shell/DebugLog.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VideoSelfTest.h"
#include "app/video/VirtualCameraManager.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureAuthorization.h"
#include "platform/videocapture/VideoCaptureDataOutput.h"
#include "platform/videocapture/VideoCaptureSession.h"

namespace orvella {
namespace {

// Fills every empty field with the process's own object. Order matters: the USB host falls back to
// the capture system's host, so capture is filled first. When that system has no USB host either,
// the simulated cameras' host is used. An explicitly given videoSelfTest, true or false, is kept;
// only none consults the launch arguments.
CameraManager::Environment completed(CameraManager::Environment e) {
  if (!e.capture) e.capture = VideoCaptureSystem::shared();
  if (!e.usb) e.usb = e.capture->usbHost();
  if (!e.usb) e.usb = SimulatedCameras::standard()->usbHost();
  if (!e.defaults) e.defaults = &DefaultsStore::standard();
  if (!e.makeVirtualCamera) e.makeVirtualCamera = [] { return VirtualCameraManager::create(); };
  if (!e.makePipeline) e.makePipeline = [] { return VideoPipeline::create(); };
  if (!e.videoSelfTest) e.videoSelfTest = LaunchArguments::contains("--video-selftest");
  return e;
}

// Text for the self-test's log line; an error carries its message in parentheses.
std::string statusText(const VirtualCameraStatus& status) {
  switch (status.kind()) {
    case VirtualCameraStatus::Kind::notInstalled: return "notInstalled";
    case VirtualCameraStatus::Kind::installing: return "installing";
    case VirtualCameraStatus::Kind::awaitingApproval: return "awaitingApproval";
    case VirtualCameraStatus::Kind::installed: return "installed";
    case VirtualCameraStatus::Kind::error: return "error(" + status.errorMessage() + ")";
  }
  // Reached only by a status kind outside the listed values.
  return "unknown";
}

}  // namespace

CameraManager::CameraManager(QObject* parent) : CameraManager(Environment{}, parent) {}

// environment_ is declared before defaults_, so the completed store exists when the reference
// binds. The hardware callback forwards each reported property to hardwareChanged, which emits the
// matching signal.
CameraManager::CameraManager(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(completed(std::move(environment))),
      defaults_(*environment_.defaults),
      hardware_([this](CameraHardwareControls::Property p) { hardwareChanged(p); }) {
  // Start-up runs inside the constructor, so signals it emits reach no receiver connected by the
  // caller, which cannot connect yet.
  startUp();
}

CameraManager::~CameraManager() = default;

void CameraManager::startUp() {
  // 1. Published values from the user settings; the virtual camera manager starts up here.
  const auto storedMirror = defaults_.value(kMirrorPreviewKey);
  // Only a stored bool counts; a missing key or a value of another type leaves the preview
  // mirrored.
  mirrorPreview_ = storedMirror && std::holds_alternative<bool>(*storedMirror) ? std::get<bool>(*storedMirror) : true;
  // A missing key, or a raw value that does not convert, falls back to hd1080.
  outputResolution_ = outputResolutionFromRawValue(defaults_.stringForKey(kOutputResolutionKey).value_or(""))
                          .value_or(OutputResolution::hd1080);
  kestWatermarkOptIn_ = defaults_.boolForKey(kWatermarkOptInKey);
  virtualCamera_ = environment_.makeVirtualCamera();
  virtualCameraSendEnabled_ = defaults_.boolForKey(kVirtualCameraSendEnabledKey);

  // 2. The pipeline and the capture objects.
  pipeline_ = environment_.makePipeline();
  session_ = std::make_shared<VideoCaptureSession>();
  videoOutput_ = VideoCaptureDataOutput::create();

  // 3. Ask once; the answer is used when the session first has to run.
  if (VideoCaptureAuthorization::status() == VideoCaptureAuthorizationStatus::notDetermined) {
    VideoCaptureAuthorization::requestAccess([](bool) {});
  }

  // 4.-7.
  pipeline_->setVirtualCamera(std::weak_ptr<VirtualCameraOutput>(virtualCamera_));
  pipeline_->setSendToVirtualCamera(virtualCameraSendEnabled_);
  // Needs pipeline_ to exist already: a restored value goes through setAdjustments, which hands it
  // to the pipeline and stores it again.
  restoreAdjustments();
  // The virtual camera's values are in place by the time the main queue runs the re-evaluation.
  connect(virtualCamera_.get(), &VirtualCameraManager::changed, this, [this] {
    // The QPointer turns the task into nothing if the manager is gone before the main queue runs
    // it.
    rt::DispatchQueue::main().async([self = QPointer<CameraManager>(this)] {
      if (self) self->updateSessionState();
    });
  });
  updateWatermark();

  // 8. The stored resolution's preset, set without asking whether the session can take it.
  session_->setSessionPreset(sessionPreset(outputResolution_));

  // 9. Frames go to the pipeline on the capture queue; late ones are dropped.
  videoOutput_->setPixelFormat(PixelFormat::yuv420BiPlanarVideoRange);
  videoOutput_->setAlwaysDiscardsLateVideoFrames(true);
  videoOutput_->setSampleBufferDelegate(pipeline_, sessionQueue_);
  if (session_->canAddOutput(videoOutput_)) session_->addOutput(videoOutput_);

  // 10.-12. The remembered camera is selected whether or not it is connected, and connected.
  refreshCameras();
  std::optional<std::string> camera = defaults_.stringForKey(kLastCameraIDKey);
  // With no stored ID, the first listed camera is chosen. With none stored and an empty list, the
  // selection stays none: setSelectedCameraID returns at its equality check and nothing is
  // connected.
  if (!camera && !cameras_.empty()) camera = cameras_.front().id;
  setSelectedCameraID(camera);
  if (selectedCameraID_) connectToSelectedCamera();

  // 13.
  if (*environment_.videoSelfTest) scheduleSelfTest();

  // 14. Hotplug: whatever device came or went, the list and the selection are looked at again.
  for (auto event : {VideoCaptureDeviceEvent::connected, VideoCaptureDeviceEvent::disconnected}) {
    // Both events lead to handleHotplug on the main queue; the QPointer drops notifications that
    // arrive after the manager is gone.
    environment_.capture->addObserver(event, rt::DispatchQueue::main(),
                                      [self = QPointer<CameraManager>(this)](const VideoCaptureDevice&) {
                                        if (self) self->handleHotplug();
                                      });
  }
}

// ---- Published properties ----

void CameraManager::setSelectedCameraID(std::optional<std::string> id) {
  // The only setter that compares; an equal ID changes nothing, not even the stored setting.
  if (id == selectedCameraID_) return;
  selectedCameraID_ = std::move(id);
  emit selectedCameraIDChanged();
  emit changed();
  if (selectedCameraID_) {
    // The selection is persisted before connecting, whether or not the camera can then be reached.
    defaults_.setString(kLastCameraIDKey, *selectedCameraID_);
  } else {
    defaults_.remove(kLastCameraIDKey);
  }
  // Runs on every real change of the ID, including a change to none; it resets the hardware
  // controls before matching.
  connectToSelectedCamera();
}

void CameraManager::setAdjustments(const VideoAdjustments& adjustments) {
  adjustments_ = adjustments;
  emit adjustmentsChanged();
  emit changed();
  // The pipeline gets the value after the signals, then the JSON copy is written to the defaults.
  pipeline_->setAdjustments(adjustments_);
  persistAdjustments();
}

void CameraManager::setMirrorPreview(bool mirrored) {
  mirrorPreview_ = mirrored;
  emit mirrorPreviewChanged();
  emit changed();
  defaults_.setBool(kMirrorPreviewKey, mirrored);
}

void CameraManager::setOutputResolution(OutputResolution resolution) {
  outputResolution_ = resolution;
  emit outputResolutionChanged();
  emit changed();
  defaults_.setString(kOutputResolutionKey, std::string(rawValue(resolution)));
  // The stored raw value is written before the session's resolution changes.
  applyOutputResolution();
}

void CameraManager::setKestWatermarkOptIn(bool optIn) {
  kestWatermarkOptIn_ = optIn;
  emit kestWatermarkOptInChanged();
  emit changed();
  defaults_.setBool(kWatermarkOptInKey, optIn);
  updateWatermark();
}

void CameraManager::setVirtualCameraSendEnabled(bool enabled) {
  virtualCameraSendEnabled_ = enabled;
  emit virtualCameraSendEnabledChanged();
  emit changed();
  defaults_.setBool(kVirtualCameraSendEnabledKey, enabled);
  // Sending is part of the demand rule, so the session is re-evaluated right after the pipeline is
  // told.
  pipeline_->setSendToVirtualCamera(enabled);
  updateSessionState();
}

// Not published: no signal and no persistence; only the demand rule reads it.
void CameraManager::setPanelVisible(bool visible) {
  panelVisible_ = visible;
  updateSessionState();
}

void CameraManager::setCameras(std::vector<CameraInfo> cameras) {
  cameras_ = std::move(cameras);
  emit camerasChanged();
  emit changed();
}

void CameraManager::setHardwareControlAvailable(bool available) {
  hardwareControlAvailable_ = available;
  emit hardwareControlAvailableChanged();
  emit changed();
}

void CameraManager::setCameraPermissionDenied(bool denied) {
  cameraPermissionDenied_ = denied;
  emit cameraPermissionDeniedChanged();
  emit changed();
}

// Each reported hardware property becomes its own signal followed by changed(), the same pair
// every published setter emits.
void CameraManager::hardwareChanged(CameraHardwareControls::Property property) {
  switch (property) {
    case CameraHardwareControls::Property::sliders: emit slidersChanged(); break;
    case CameraHardwareControls::Property::autoWhiteBalance: emit autoWhiteBalanceChanged(); break;
    case CameraHardwareControls::Property::autoFocus: emit autoFocusChanged(); break;
    case CameraHardwareControls::Property::autoExposure: emit autoExposureChanged(); break;
    case CameraHardwareControls::Property::powerLineFrequency: emit powerLineFrequencyChanged(); break;
  }
  emit changed();
}

// ---- Picture settings ----

void CameraManager::restoreAdjustments() {
  const auto data = defaults_.dataForKey(kVideoAdjustmentsKey);
  // With no stored data, the default adjustments stay and nothing is written.
  if (!data) return;
  // Data that does not decode stays where it is until the adjustments are next set.
  auto restored = json::decode<VideoAdjustments>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!restored) return;
  setAdjustments(*restored);
}

void CameraManager::persistAdjustments() {
  const auto text = json::encodeValue(adjustments_);
  // If encoding fails, the previously stored data is kept.
  if (!text) return;
  defaults_.setData(kVideoAdjustmentsKey, Bytes(text->begin(), text->end()));
}

void CameraManager::updateWatermark() { pipeline_->setWatermarkEnabled(kestWatermarkOptIn_); }

void CameraManager::applyLookPreset(const LookPreset& preset) {
  // The preset is applied to a copy, so one setAdjustments call publishes and persists the change.
  VideoAdjustments next = adjustments_;
  preset.applyTo(next);
  setAdjustments(next);
}

std::optional<std::string> CameraManager::currentLookPresetName() const {
  // When more than one look matches, the built-in order decides.
  for (const auto& preset : LookPreset::builtIn()) {
    if (preset.matches(adjustments_)) return preset.name;
  }
  return std::nullopt;
}

// ---- Self-test ----

void CameraManager::scheduleSelfTest() {
  // Two seconds after start-up: log the virtual camera's state, turn sending on and show the panel
  // so the session has demand, then start the test three seconds later. Each step checks the
  // QPointer first.
  rt::DispatchQueue::main().asyncAfter(rt::seconds(2.0), [self = QPointer<CameraManager>(this)] {
    if (!self) return;
    DebugLog::log("videotest: vcam status=" + statusText(self->virtualCamera_->status()) +
                  " sendEnabled=" + logBool(self->virtualCameraSendEnabled_));
    self->setVirtualCameraSendEnabled(true);
    self->setPanelVisible(true);
    rt::DispatchQueue::main().asyncAfter(rt::seconds(3.0), [self] {
      if (self) self->startSelfTest();
    });
  });
}

void CameraManager::startSelfTest() {
  DebugLog::log("videotest: sinkConnected=" + logBool(virtualCamera_->sinkConnected()));
  // Kept in videoSelfTest_ so the test outlives this call.
  videoSelfTest_ = VideoSelfTest::create(environment_.capture, environment_.selfTestMovie);
  videoSelfTest_->run();
}

}  // namespace orvella
