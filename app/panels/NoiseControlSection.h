#pragma once
// The content of the "Noise Control" card, the only editor of the noise chain's settings: AI
// voice isolation with the model's load state, the preset menu, the gate and its threshold, the
// click suppressor, the hum filter with its mains frequency, and the reduction strength. Each
// control edits one field: the whole current settings value is copied, the field changed and the
// copy assigned back, so the engine reacts once per edit.
//
// AI isolation is active while the switch is on and the model is ready: the click row is dimmed,
// the strength is titled "Noise removal" and the texts describe the model.
//
// Main thread only.
#include <QWidget>

class QLabel;

namespace orvella {

class AudioInputManager;
class ProgressSpinner;
class PullDownMenu;
class SegmentedPicker;
class SliderBlock;
class StatusLabel;
class SwitchToggle;

class NoiseControlSection final : public QWidget {
  Q_OBJECT

 public:
  explicit NoiseControlSection(AudioInputManager& audio, QWidget* parent = nullptr);

  SwitchToggle* aiSwitch() const { return ai_; }
  ProgressSpinner* aiSpinner() const { return spinner_; }
  StatusLabel* failureLine() const { return failure_; }
  PullDownMenu* presetMenu() const { return presets_; }
  SwitchToggle* gateSwitch() const { return gate_; }
  SliderBlock* thresholdBlock() const { return threshold_; }
  QWidget* clickRow() const { return clickRow_; }
  SwitchToggle* clickSwitch() const { return clicks_; }
  SwitchToggle* humSwitch() const { return hum_; }
  SegmentedPicker* humPicker() const { return humFrequency_; }
  SliderBlock* strengthBlock() const { return strength_; }
  QLabel* captionLabel() const { return caption_; }

 private:
  void refresh();

  AudioInputManager& audio_;
  SwitchToggle* ai_;
  ProgressSpinner* spinner_;
  StatusLabel* failure_;
  PullDownMenu* presets_;
  SwitchToggle* gate_;
  SliderBlock* threshold_;
  QWidget* clickRow_;
  SwitchToggle* clicks_;
  SwitchToggle* hum_;
  SegmentedPicker* humFrequency_;
  SliderBlock* strength_;
  QLabel* caption_;
};

}  // namespace orvella
