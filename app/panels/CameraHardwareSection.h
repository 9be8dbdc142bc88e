#pragma once
// The card "Camera Hardware (UVC)": the selected webcam's own USB Video Class controls, in the
// nested cards "Exposure", "White Balance", "Focus & Framing" and "In-Camera Image", and "Reset to
// Camera Defaults"; for a camera without such controls, a note instead. A row exists only for a
// control the camera reported (an entry of the manager's sliders, or an automatic switch or
// anti-flicker setting that is not none), and a card only while its leading controls exist.
// Manual rows whose automatic mode is on stay visible, dimmed and disabled; pan and tilt unlock
// only once zoomed in.
//
// Every change is one of the camera manager's operations, each a USB request made before it
// returns; a request the camera refuses changes nothing, and the control goes back to the value
// the manager holds. Sliders send on every move of a drag.
//
// Main thread only.
#include <QWidget>

#include <functional>
#include <map>

#include "app/video/UVCControlID.h"

class QLabel;
class QPushButton;

namespace orvella {

class CameraManager;
class ControlSection;
class SegmentedPicker;
class SliderBlock;
class SwitchToggle;

class CameraHardwareSection final : public QWidget {
  Q_OBJECT

 public:
  explicit CameraHardwareSection(CameraManager& camera, QWidget* parent = nullptr);

  ControlSection* card() const { return card_; }
  QLabel* builtInCameraNote() const { return builtInNote_; }
  QWidget* controls() const { return controls_; }
  ControlSection* exposureCard() const { return exposure_; }
  ControlSection* whiteBalanceCard() const { return whiteBalance_; }
  ControlSection* focusCard() const { return focus_; }
  ControlSection* imageCard() const { return image_; }
  SwitchToggle* autoExposureSwitch() const { return autoExposure_; }
  SwitchToggle* autoWhiteBalanceSwitch() const { return autoWhiteBalance_; }
  SwitchToggle* autoFocusSwitch() const { return autoFocus_; }
  SwitchToggle* backlightSwitch() const { return backlight_; }
  QWidget* antiFlickerRow() const { return antiFlickerRow_; }
  SegmentedPicker* antiFlickerPicker() const { return antiFlicker_; }
  // The slider row of a control (null for the switches' ids).
  SliderBlock* sliderRow(UVCControlID id) const;
  QLabel* panTiltLockNote() const { return panTiltLock_; }
  QPushButton* resetButton() const { return reset_; }

  // The control's range is exactly 0 to 1: an on/off switch rather than a slider.
  static bool isBooleanControl(const CameraManager& camera, UVCControlID id);

 private:
  void refresh();
  // Rows, made once; refresh() shows, hides and fills them.
  SliderBlock* makeSliderRow(UVCControlID id);
  SwitchToggle* uvcToggleRow(UVCControlID id);
  SwitchToggle* autoToggle(const QString& title, std::function<void(bool)> action);
  void showSliderRow(UVCControlID id, bool disabled, bool showsValue);

  CameraManager& camera_;
  ControlSection* card_;
  QLabel* builtInNote_;
  QWidget* controls_;
  ControlSection* exposure_;
  ControlSection* whiteBalance_;
  ControlSection* focus_;
  ControlSection* image_;
  SwitchToggle* autoExposure_;
  SwitchToggle* backlight_;
  QWidget* antiFlickerRow_;
  SegmentedPicker* antiFlicker_;
  SwitchToggle* autoWhiteBalance_;
  SwitchToggle* autoFocus_;
  QLabel* panTiltLock_;
  QPushButton* reset_;
  std::map<UVCControlID, SliderBlock*> sliderRows_;
};

}  // namespace orvella
