#pragma once
// The video engine's model object: one instance for the life of the program. It owns the virtual
// camera manager, the video pipeline and the capture session; lists the cameras (leaving out every
// device whose name contains "Orvella", the camera extension's own), follows the selected one,
// runs the session on demand at the chosen resolution, drives the selected camera's hardware
// controls, keeps the picture settings, and with "--video-selftest" runs the video self-test.
//
// Setting a published property runs its reaction inside the set, on every set (also when the
// value did not change); only `selectedCameraID` compares old and new first. Every set of a
// published property emits its change signal and then changed().
//
// Demand: the session runs while the panel is visible, or while sending to the virtual camera is
// on, the extension is installed and some application watches the virtual camera. The virtual
// camera manager's changes reach the manager through the main queue, after the code that changed
// them has returned, and each re-evaluates the session.
//
// Threads and locks:
//  - Main thread only: every property and operation, the camera list, the selection, the demand
//    rule, the hardware controls (each USB request waits for the camera). Work of other threads
//    reaches the manager only through main-queue tasks that hold it weakly (QPointer): hotplug
//    notifications, the permission answer, the virtual camera's changes, the self-test schedule.
//  - Capture queue "orvella.capture": input replacement, start, stop and preset changes of the
//    session, handed over in order; the video output delivers frames to the pipeline there. The
//    session is touched only there after start-up.
//  - The pipeline's adjustments and flags are written from here under the pipeline's own lock.
//    The manager has no lock of its own.
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/video/CameraHardwareControls.h"
#include "app/video/CameraInfo.h"
#include "app/video/LookPreset.h"
#include "app/video/OutputResolution.h"
#include "app/video/VideoAdjustments.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/runtime/Dispatch.h"
#include "platform/usb/UsbHost.h"
#include "platform/videocapture/VideoCaptureSystem.h"

namespace orvella {

class VideoCaptureDataOutput;
class VideoCaptureSession;
class VideoPipeline;
class VideoSelfTest;
class VirtualCameraManager;

class CameraManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::vector<orvella::CameraInfo> cameras READ cameras NOTIFY camerasChanged)
  Q_PROPERTY(std::optional<std::string> selectedCameraID READ selectedCameraID WRITE setSelectedCameraID NOTIFY
                 selectedCameraIDChanged)
  Q_PROPERTY(orvella::VideoAdjustments adjustments READ adjustments WRITE setAdjustments NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool mirrorPreview READ mirrorPreview WRITE setMirrorPreview NOTIFY mirrorPreviewChanged)
  Q_PROPERTY(orvella::OutputResolution outputResolution READ outputResolution WRITE setOutputResolution NOTIFY
                 outputResolutionChanged)
  Q_PROPERTY(bool kestWatermarkOptIn READ kestWatermarkOptIn WRITE setKestWatermarkOptIn NOTIFY
                 kestWatermarkOptInChanged)
  Q_PROPERTY(bool virtualCameraSendEnabled READ virtualCameraSendEnabled WRITE setVirtualCameraSendEnabled NOTIFY
                 virtualCameraSendEnabledChanged)
  Q_PROPERTY(orvella::SliderMap sliders READ sliders NOTIFY slidersChanged)
  Q_PROPERTY(std::optional<bool> autoWhiteBalance READ autoWhiteBalance NOTIFY autoWhiteBalanceChanged)
  Q_PROPERTY(std::optional<bool> autoFocus READ autoFocus NOTIFY autoFocusChanged)
  Q_PROPERTY(std::optional<bool> autoExposure READ autoExposure NOTIFY autoExposureChanged)
  Q_PROPERTY(std::optional<qint64> powerLineFrequency READ powerLineFrequency NOTIFY powerLineFrequencyChanged)
  Q_PROPERTY(bool hardwareControlAvailable READ hardwareControlAvailable NOTIFY hardwareControlAvailableChanged)
  Q_PROPERTY(bool cameraPermissionDenied READ cameraPermissionDenied NOTIFY cameraPermissionDeniedChanged)

 public:
  using CameraInfo = orvella::CameraInfo;

  static constexpr const char* kLastCameraIDKey = "lastCameraID";
  static constexpr const char* kVideoAdjustmentsKey = "videoAdjustments";
  static constexpr const char* kMirrorPreviewKey = "mirrorPreview";
  static constexpr const char* kOutputResolutionKey = "outputResolution";
  static constexpr const char* kWatermarkOptInKey = "kestWatermarkOptIn";
  static constexpr const char* kVirtualCameraSendEnabledKey = "virtualCameraSendEnabled";
  static constexpr const char* kSelfTestMoviePath = "/tmp/orvella-videotest.mov";

  // What the manager works with; anything left empty is the process's own.
  struct Environment {
    std::shared_ptr<VideoCaptureSystem> capture;
    // Empty: the capture system's USB host, else the simulated cameras' one.
    std::shared_ptr<usb::UsbHost> usb;
    DefaultsStore* defaults = nullptr;
    std::function<std::shared_ptr<VirtualCameraManager>()> makeVirtualCamera;
    std::function<std::shared_ptr<VideoPipeline>()> makePipeline;
    // None: whether the launch arguments hold "--video-selftest".
    std::optional<bool> videoSelfTest;
    std::filesystem::path selfTestMovie = kSelfTestMoviePath;
  };

  // Runs the start-up (main thread).
  explicit CameraManager(QObject* parent = nullptr);
  explicit CameraManager(Environment environment, QObject* parent = nullptr);
  ~CameraManager() override;

  // ---- Published state ----
  const std::vector<CameraInfo>& cameras() const { return cameras_; }
  const std::optional<std::string>& selectedCameraID() const { return selectedCameraID_; }
  void setSelectedCameraID(std::optional<std::string> id);
  const VideoAdjustments& adjustments() const { return adjustments_; }
  void setAdjustments(const VideoAdjustments& adjustments);
  bool mirrorPreview() const { return mirrorPreview_; }
  void setMirrorPreview(bool mirrored);
  OutputResolution outputResolution() const { return outputResolution_; }
  void setOutputResolution(OutputResolution resolution);
  bool kestWatermarkOptIn() const { return kestWatermarkOptIn_; }
  void setKestWatermarkOptIn(bool optIn);
  bool virtualCameraSendEnabled() const { return virtualCameraSendEnabled_; }
  void setVirtualCameraSendEnabled(bool enabled);
  const SliderMap& sliders() const { return hardware_.sliders(); }
  std::optional<bool> autoWhiteBalance() const { return hardware_.autoWhiteBalance(); }
  std::optional<bool> autoFocus() const { return hardware_.autoFocus(); }
  std::optional<bool> autoExposure() const { return hardware_.autoExposure(); }
  std::optional<qint64> powerLineFrequency() const { return hardware_.powerLineFrequency(); }
  bool hardwareControlAvailable() const { return hardwareControlAvailable_; }
  bool cameraPermissionDenied() const { return cameraPermissionDenied_; }

  // ---- Owned objects ----
  VirtualCameraManager& virtualCamera() const { return *virtualCamera_; }
  VideoPipeline& pipeline() const { return *pipeline_; }

  // The panel is open; every set re-evaluates the session.
  bool panelVisible() const { return panelVisible_; }
  void setPanelVisible(bool visible);

  // ---- Looks ----
  // The preset's ten look values replace the current ones; the background values stay.
  void applyLookPreset(const LookPreset& preset);
  // The name of the first built-in look whose ten values equal the adjustments exactly.
  std::optional<std::string> currentLookPresetName() const;

  // ---- Cameras and session ----
  // Rebuilds `cameras`; the selection is not touched.
  void refreshCameras();
  // Resets the hardware controls and connects to the selected camera: its controls are matched
  // and probed, then the session is re-evaluated.
  void connectToSelectedCamera();
  // The program's quit: the self-test's sessions and the capture session stop and the capture
  // queue runs dry, so that no frame is in flight afterwards (the frame path's libraries may then
  // unload); nothing starts the session again. Waits for the frame being processed, if any.
  void shutDown();

  // ---- Hardware controls of the selected camera ----
  void setSlider(UVCControlID id, double value) { hardware_.setSlider(id, value); }
  void setAutoExposure(bool on) { hardware_.setAutoExposure(on); }
  void setAutoWhiteBalance(bool on) { hardware_.setAutoWhiteBalance(on); }
  void setAutoFocus(bool on) { hardware_.setAutoFocus(on); }
  void setPowerLineFrequency(std::int64_t value) { hardware_.setPowerLineFrequency(value); }
  void resetToDefaults() { hardware_.resetToDefaults(); }
  UVCControlValues captureControlValues() { return hardware_.captureControlValues(); }
  void applyControlValues(const UVCControlValues& values) { hardware_.applyControlValues(values); }

 signals:
  void camerasChanged();
  void selectedCameraIDChanged();
  void adjustmentsChanged();
  void mirrorPreviewChanged();
  void outputResolutionChanged();
  void kestWatermarkOptInChanged();
  void virtualCameraSendEnabledChanged();
  void slidersChanged();
  void autoWhiteBalanceChanged();
  void autoFocusChanged();
  void autoExposureChanged();
  void powerLineFrequencyChanged();
  void hardwareControlAvailableChanged();
  void cameraPermissionDeniedChanged();
  // After every set of any published property.
  void changed();

 private:
  friend struct CameraManagerProbe;  // tests

  void startUp();
  void restoreAdjustments();
  void persistAdjustments();
  void updateWatermark();
  void scheduleSelfTest();
  void startSelfTest();

  void updateSessionState();
  void requestAccessAndConfigure();
  void configureAndStartSession();
  void applyOutputResolution();
  void handleHotplug();

  void setCameras(std::vector<CameraInfo> cameras);
  void setHardwareControlAvailable(bool available);
  void setCameraPermissionDenied(bool denied);
  void hardwareChanged(CameraHardwareControls::Property property);

  Environment environment_;
  DefaultsStore& defaults_;

  std::vector<CameraInfo> cameras_;
  std::optional<std::string> selectedCameraID_;
  VideoAdjustments adjustments_;
  bool mirrorPreview_ = true;
  OutputResolution outputResolution_ = OutputResolution::hd1080;
  bool kestWatermarkOptIn_ = false;
  std::shared_ptr<VirtualCameraManager> virtualCamera_;
  bool virtualCameraSendEnabled_ = false;
  CameraHardwareControls hardware_;
  bool hardwareControlAvailable_ = false;
  bool cameraPermissionDenied_ = false;

  std::shared_ptr<VideoPipeline> pipeline_;
  bool panelVisible_ = false;
  bool shutDown_ = false;
  std::shared_ptr<VideoCaptureSession> session_;
  const rt::DispatchQueue sessionQueue_{"orvella.capture"};
  std::shared_ptr<VideoCaptureDataOutput> videoOutput_;
  std::shared_ptr<VideoSelfTest> videoSelfTest_;
};

}  // namespace orvella
