#pragma once
// The Mic tab: the mic preset strip, the input-device picker, the engine's status line, the meter
// block (spectrum, level meter, read-out and CLIP badge) and a scrolling column with the cards
// "Mic Check", "Virtual Mic", "Input Gain", "Noise Control", "Voice EQ" and the preset save bar.
// It keeps no state: every value is read from the audio manager and the preset store on each
// change.
//
// Main thread only.
#include <QWidget>

class QAbstractButton;
class QComboBox;
class QLabel;
class QScrollArea;

namespace orvella {

class AudioInputManager;
class ControlSection;
class InputGainSection;
class LevelMeterView;
class MicCheckSection;
class ModifierKeys;
class NoiseControlSection;
class PresetSaveBar;
class PresetStore;
class PresetStrip;
class SpectrumView;
class StatusLabel;
class VirtualMicSection;
class VoiceEQSection;

class AudioControlsView final : public QWidget {
  Q_OBJECT

 public:
  AudioControlsView(AudioInputManager& audio, PresetStore& presets, ModifierKeys& modifiers, QWidget* parent = nullptr);

  PresetStrip* presetStrip() const { return strip_; }
  QComboBox* devicePicker() const { return devices_; }
  StatusLabel* engineStatusLine() const { return status_; }
  SpectrumView* spectrumView() const { return spectrum_; }
  LevelMeterView* levelMeter() const { return meter_; }
  QLabel* readout() const { return readout_; }
  QAbstractButton* clipBadge() const { return clip_; }
  QScrollArea* column() const { return column_; }
  MicCheckSection* micCheckSection() const { return micCheck_; }
  VirtualMicSection* virtualMicSection() const { return virtualMic_; }
  InputGainSection* inputGainSection() const { return inputGain_; }
  NoiseControlSection* noiseSection() const { return noise_; }
  VoiceEQSection* eqSection() const { return eq_; }
  PresetSaveBar* saveBar() const { return saveBar_; }
  // The cards of the column, in order (the save bar's card last).
  std::vector<ControlSection*> cards() const;

 private:
  void refreshPresets();
  void refreshDevices();
  void refreshStatus();
  void refreshLevels();

  AudioInputManager& audio_;
  PresetStore& presets_;
  PresetStrip* strip_;
  QComboBox* devices_;
  StatusLabel* status_;
  SpectrumView* spectrum_;
  LevelMeterView* meter_;
  QLabel* readout_;
  QAbstractButton* clip_;
  QScrollArea* column_;
  MicCheckSection* micCheck_;
  VirtualMicSection* virtualMic_;
  InputGainSection* inputGain_;
  NoiseControlSection* noise_;
  VoiceEQSection* eq_;
  PresetSaveBar* saveBar_;
  std::vector<ControlSection*> cards_;
};

}  // namespace orvella
