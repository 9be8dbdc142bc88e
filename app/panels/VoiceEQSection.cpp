/*
 * Builds the voice EQ card and keeps it in step with the audio input manager. Edits flow one way:
 * a slider, the compressor switch or a preset choice writes to the manager. The manager's
 * eqChanged and compressorEnabledChanged signals then call refresh(), which rewrites the preset
 * title, the switch and every slider from the manager's state. Band order comes from kBands, so
 * bands_[i] and kBands[i] always name the same EQSettings gain.
 */
#include "app/panels/VoiceEQSection.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioPresets.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/SwitchToggle.h"

namespace orvella {

namespace {

// Pairs a translatable band title with a pointer to the EQSettings member it edits, so a single
// loop can build, write and read all four bands.
struct Band {
  const char* label;
  double EQSettings::*gain;
};

// The "·" is the middle dot with a blank on each side.
constexpr Band kBands[] = {
    {QT_TRANSLATE_NOOP("orvella::VoiceEQSection", "Depth · 120 Hz"), &EQSettings::depth},
    {QT_TRANSLATE_NOOP("orvella::VoiceEQSection", "Body · 250 Hz"), &EQSettings::body},
    {QT_TRANSLATE_NOOP("orvella::VoiceEQSection", "Presence · 3.5 kHz"), &EQSettings::presence},
    {QT_TRANSLATE_NOOP("orvella::VoiceEQSection", "Air · 10 kHz"), &EQSettings::air},
};

// Lists the names in builtIn() order, so an index from the menu's `chosen` signal indexes
// builtIn() directly.
QStringList presetNames() {
  QStringList names;
  for (const VoicePreset& preset : VoicePreset::builtIn()) names << QString::fromStdString(preset.name);
  return names;
}

}  // namespace

VoiceEQSection::VoiceEQSection(AudioInputManager& audio, QWidget* parent) : QWidget(parent), audio_(audio) {
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);

  auto* presetRow = new QHBoxLayout;
  presets_ = new PullDownMenu(tr("EQ preset"), presetNames(), ControlSize::small);
  compressor_ = new SwitchToggle(tr("Compressor"));
  compressor_->setToolTip(tr("Studio glue: evens out loud and quiet passages."));
  presetRow->addWidget(presets_);
  presetRow->addStretch(1);
  presetRow->addWidget(compressor_);
  rows->addLayout(presetRow);

  // Each slider spans -12 to +12 dB; tr() translates the title that QT_TRANSLATE_NOOP marked.
  for (size_t i = 0; i < bands_.size(); ++i) {
    bands_[i] = new SliderBlock(tr(kBands[i].label), -12, 12);
    rows->addWidget(bands_[i]);
    const auto gain = kBands[i].gain;
    // Reads the whole current EQ, changes one gain and writes it back, so the other bands keep
    // their values: {1, 2, 3, 4} with band 2 moved to 12 becomes {1, 2, 12, 4}.
    connect(bands_[i], &SliderBlock::edited, this, [this, gain](double v) {
      EQSettings eq = audio_.eq();
      eq.*gain = v;
      audio_.setEq(eq);
    });
  }

  connect(compressor_, &SwitchToggle::clicked, this, [this](bool on) { audio_.setCompressorEnabled(on); });
  // The EQ is set before the compressor, so eqChanged is emitted ahead of
  // compressorEnabledChanged.
  connect(presets_, &PullDownMenu::chosen, this, [this](int i) {
    const VoicePreset& preset = VoicePreset::builtIn()[static_cast<size_t>(i)];
    audio_.setEq(preset.eq);
    audio_.setCompressorEnabled(preset.compressor);
  });
  connect(&audio_, &AudioInputManager::eqChanged, this, &VoiceEQSection::refresh);
  connect(&audio_, &AudioInputManager::compressorEnabledChanged, this, &VoiceEQSection::refresh);
  // Fills the controls once from the manager's current state, before any change signal arrives.
  refresh();
}

void VoiceEQSection::refresh() {
  // No name means the current settings match no built-in preset; the menu then shows "Custom EQ".
  const std::optional<std::string> current = audio_.currentVoicePresetName();
  presets_->setChoice(current ? std::optional<QString>(QString::fromStdString(*current)) : std::nullopt, tr("Custom EQ"));
  compressor_->setChecked(audio_.compressorEnabled());
  const EQSettings eq = audio_.eq();
  for (size_t i = 0; i < bands_.size(); ++i) {
    const double gain = eq.*kBands[i].gain;
    // The format always shows a sign and one decimal: 5 reads "+5.0 dB", -1 reads "-1.0 dB" and 0
    // reads "+0.0 dB".
    bands_[i]->setValue(gain, PanelFormat::number("%+.1f dB", gain));
  }
}

}  // namespace orvella
