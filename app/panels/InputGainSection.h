#pragma once
// The content of the "Input Gain" card: the selected microphone's own input volume and the
// automatic level rider (or a note when the device has no hardware gain), the result of the last
// calibration, and the calibration itself: "Calibrate Mic Dial…", replaced by the calibration
// pane while one runs. Everything shown and done is the audio manager's.
//
// Main thread only.
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvella {

class AudioInputManager;
class CalibrationPane;
class SwitchToggle;
class ValueSlider;

class InputGainSection final : public QWidget {
  Q_OBJECT

 public:
  explicit InputGainSection(AudioInputManager& audio, QWidget* parent = nullptr);

  QWidget* gainControls() const { return gainControls_; }
  ValueSlider* gainSlider() const { return gainSlider_; }
  QLabel* gainText() const { return gainText_; }
  SwitchToggle* autoLevelSwitch() const { return autoLevel_; }
  QLabel* noGainNote() const { return noGain_; }
  QLabel* resultLine() const { return result_; }
  QPushButton* calibrateButton() const { return calibrate_; }
  CalibrationPane* calibrationPane() const { return pane_; }

 private:
  void refresh();

  AudioInputManager& audio_;
  QWidget* gainControls_;
  ValueSlider* gainSlider_;
  QLabel* gainText_;
  SwitchToggle* autoLevel_;
  QLabel* noGain_;
  QLabel* result_;
  QPushButton* calibrate_;
  CalibrationPane* pane_;
};

}  // namespace orvella
