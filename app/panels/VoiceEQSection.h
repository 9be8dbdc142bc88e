#pragma once
// The content of the "Voice EQ" card: the voice preset menu, the "Compressor" switch and one
// slider per band (-12 ... +12 dB). A band edit copies the whole equaliser value, changes the one
// gain and assigns the copy back; a preset sets the equaliser first, then the compressor.
//
// Main thread only.
#include <QWidget>

#include <array>

namespace orvella {

class AudioInputManager;
class PullDownMenu;
class SliderBlock;
class SwitchToggle;

class VoiceEQSection final : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceEQSection(AudioInputManager& audio, QWidget* parent = nullptr);

  PullDownMenu* presetMenu() const { return presets_; }
  SwitchToggle* compressorSwitch() const { return compressor_; }
  // Depth, body, presence, air.
  SliderBlock* band(int index) const { return bands_[static_cast<size_t>(index)]; }

 private:
  void refresh();

  AudioInputManager& audio_;
  PullDownMenu* presets_;
  SwitchToggle* compressor_;
  std::array<SliderBlock*, 4> bands_{};
};

}  // namespace orvella
