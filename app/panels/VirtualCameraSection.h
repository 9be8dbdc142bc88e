#pragma once
// The card "Virtual Camera": the output resolution, the camera extension's installation with its
// approval and restart states, the switch that sends the processed video to other applications
// as "Orvella Camera" with whether one of them watches, and, while Option is held, "Reinstall…".
// Every value and operation belongs to the virtual camera manager and the camera manager (the
// send flag and the resolution); the card only reads, writes and calls. Error texts are the
// system's, shown as received and selectable.
//
// "Open System Settings" hands the fixed approval address to the desktop's URL opener
// (QDesktopServices); where nothing handles that address, nothing opens. The desktop's extension
// host grants the approval itself, so the state rarely shows here.
//
// Main thread only.
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvella {

class CameraManager;
class ControlSection;
class ModifierKeys;
class ProgressSpinner;
class SegmentedPicker;
class StatusLabel;
class SwitchToggle;
class VirtualCameraManager;

class VirtualCameraSection final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kApprovalAddress = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

  // `manager` is the camera's virtual camera; `camera` holds the send flag and the resolution.
  VirtualCameraSection(VirtualCameraManager& manager, CameraManager& camera, ModifierKeys& modifiers,
                       QWidget* parent = nullptr);

  ControlSection* card() const { return card_; }
  SegmentedPicker* resolutionPicker() const { return resolution_; }
  StatusLabel* restartNotice() const { return restart_; }
  QLabel* installHint() const { return installHint_; }
  QPushButton* installButton() const { return install_; }
  QLabel* signingNote() const { return signing_; }
  QWidget* installingRow() const { return installing_; }
  ProgressSpinner* installingSpinner() const { return spinner_; }
  StatusLabel* approvalNotice() const { return approval_; }
  QPushButton* openSettingsButton() const { return openSettings_; }
  StatusLabel* errorNotice() const { return error_; }
  QPushButton* retryButton() const { return retry_; }
  SwitchToggle* sendSwitch() const { return send_; }
  StatusLabel* liveLabel() const { return live_; }
  StatusLabel* connectingLabel() const { return connecting_; }
  StatusLabel* standbyLabel() const { return standby_; }
  QLabel* sendHint() const { return sendHint_; }
  QPushButton* reinstallButton() const { return reinstall_; }

 private:
  void refresh();

  VirtualCameraManager& manager_;
  CameraManager& camera_;
  ModifierKeys& modifiers_;
  ControlSection* card_;
  SegmentedPicker* resolution_;
  StatusLabel* restart_;
  QLabel* installHint_;
  QPushButton* install_;
  QLabel* signing_;
  QWidget* installing_;
  ProgressSpinner* spinner_;
  StatusLabel* approval_;
  QPushButton* openSettings_;
  StatusLabel* error_;
  QPushButton* retry_;
  QWidget* installed_;
  SwitchToggle* send_;
  StatusLabel* live_;
  StatusLabel* connecting_;
  StatusLabel* standby_;
  QLabel* sendHint_;
  QPushButton* reinstall_;
};

}  // namespace orvella
