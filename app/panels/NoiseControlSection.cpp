/*
 * Builds the noise-control widget over an AudioInputManager and keeps it in two-way sync with it.
 * Each control's signal edits one field of the manager's NoiseSettings, and the preset menu
 * instead assigns a whole built-in preset. The manager's noiseChanged and aiDenoiserStateChanged
 * signals both run refresh, which redraws every control from the stored settings and the model's
 * load state. What the controls show comes from refresh, and it runs once at the end of the
 * constructor so the first view already matches the settings.
 */
#include "app/panels/NoiseControlSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioPresets.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/ProgressSpinner.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"

namespace orvella {

namespace {

// Menu entries follow the order of NoisePreset::builtIn(), so the index the menu reports when an
// entry is chosen is also an index into builtIn(), which the preset handler below relies on.
QStringList presetNames() {
  QStringList names;
  for (const NoisePreset& preset : NoisePreset::builtIn()) names << QString::fromStdString(preset.name);
  return names;
}

// Index i matches segment i of the hum picker ("50 Hz", "60 Hz"); refresh maps the stored
// frequency back to a segment the same way.
constexpr double kHumFrequencies[] = {50.0, 60.0};

}  // namespace

NoiseControlSection::NoiseControlSection(AudioInputManager& audio, QWidget* parent) : QWidget(parent), audio_(audio) {
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);

  auto* aiRow = new QHBoxLayout;
  ai_ = new SwitchToggle(tr("AI voice isolation"));
  ai_->setToolTip(
      tr("DeepFilterNet 3, fully on-device. Separates your voice from everything else — barking, dishes, background "
         "voices — where steady-noise reduction only learns constant sounds. Replaces reduction and the click "
         "suppressor while on, at the same ~40 ms latency. The strength slider sets its maximum attenuation."));
  spinner_ = new ProgressSpinner(ControlSize::mini);
  aiRow->addWidget(ai_);
  aiRow->addWidget(spinner_);
  aiRow->addStretch(1);
  rows->addLayout(aiRow);

  failure_ = new StatusLabel(QStringLiteral("exclamationmark.triangle"),
                             tr("Model failed to load — classical reduction stays active"), Tint::orange,
                             desktop::TextStyle::caption2);
  rows->addWidget(failure_);

  auto* presetRow = new QHBoxLayout;
  presets_ = new PullDownMenu(tr("Noise preset"), presetNames(), ControlSize::small);
  gate_ = new SwitchToggle(tr("Gate"));
  gate_->setToolTip(tr("Closes the mic between phrases — cuts desk taps, mouse clicks and keyboard noise."));
  presetRow->addWidget(presets_);
  presetRow->addStretch(1);
  presetRow->addWidget(gate_);
  rows->addLayout(presetRow);

  // The slider spans -70 to -30 dB; driving it to its minimum stores -70.
  threshold_ = new SliderBlock(tr("Gate threshold"), -70, -30);
  rows->addWidget(threshold_);

  // The click switch gets its own container widget so refresh can dim the whole row while AI
  // isolation is active.
  clickRow_ = new QWidget;
  auto* clickLine = new QHBoxLayout(clickRow_);
  clickLine->setContentsMargins(0, 0, 0, 0);
  clicks_ = new SwitchToggle(tr("Click suppressor"));
  clickLine->addWidget(clicks_);
  clickLine->addStretch(1);
  rows->addWidget(clickRow_);

  auto* humRow = new QHBoxLayout;
  hum_ = new SwitchToggle(tr("Hum filter"));
  hum_->setToolTip(tr("Notches out powerline hum (fundamental + harmonics) and cuts rumble below 70 Hz. No effect on voice."));
  humFrequency_ = new SegmentedPicker({tr("50 Hz"), tr("60 Hz")}, ControlSize::mini);
  humFrequency_->setFixedWidth(110);
  humFrequency_->setAccessibleName(tr("Mains frequency"));
  humRow->addWidget(hum_);
  humRow->addStretch(1);
  humRow->addWidget(humFrequency_);
  rows->addLayout(humRow);

  // The title is left empty here because refresh sets it from whether AI isolation is active; the
  // 0 to 1 range is a fraction shown as a percent.
  strength_ = new SliderBlock(QString(), 0, 1);
  rows->addWidget(strength_);

  caption_ = PanelStyle::caption(QString());
  rows->addWidget(caption_);

  // Each edit: copy the whole settings, change one field, assign the copy.
  auto edit = [this](auto change) {
    // Reading the full current settings first keeps every other field as stored, and assigning the
    // copy is a single setNoise call, so one click gives one noiseChanged.
    NoiseSettings settings = audio_.noise();
    change(settings);
    audio_.setNoise(settings);
  };
  connect(ai_, &SwitchToggle::clicked, this, [edit](bool on) { edit([on](NoiseSettings& s) { s.aiDenoiseEnabled = on; }); });
  connect(gate_, &SwitchToggle::clicked, this, [edit](bool on) { edit([on](NoiseSettings& s) { s.gateEnabled = on; }); });
  connect(threshold_, &SliderBlock::edited, this,
          [edit](double v) { edit([v](NoiseSettings& s) { s.gateThresholdDB = v; }); });
  connect(clicks_, &SwitchToggle::clicked, this,
          [edit](bool on) { edit([on](NoiseSettings& s) { s.clickSuppressionEnabled = on; }); });
  connect(hum_, &SwitchToggle::clicked, this, [edit](bool on) { edit([on](NoiseSettings& s) { s.humFilterEnabled = on; }); });
  connect(humFrequency_, &SegmentedPicker::selected, this,
          [edit](int i) { edit([i](NoiseSettings& s) { s.humFrequencyHz = kHumFrequencies[i]; }); });
  connect(strength_, &SliderBlock::edited, this,
          [edit](double v) { edit([v](NoiseSettings& s) { s.reductionStrength = v; }); });
  connect(presets_, &PullDownMenu::chosen, this,
          [this](int i) { audio_.setNoise(NoisePreset::builtIn()[static_cast<size_t>(i)].settings); });

  // Both signals lead to the same refresh, since the AI-dependent titles, texts and dimming need
  // both the settings and the model state.
  connect(&audio_, &AudioInputManager::noiseChanged, this, &NoiseControlSection::refresh);
  connect(&audio_, &AudioInputManager::aiDenoiserStateChanged, this, &NoiseControlSection::refresh);
  refresh();
}

void NoiseControlSection::refresh() {
  const NoiseSettings noise = audio_.noise();
  const AIDenoiserState model = audio_.aiDenoiserState();
  // AI counts as active only when the switch is on and the model reports ready; with the switch on
  // and the model loading or failed, the classical texts stay and the spinner or the failure line
  // shows instead.
  const bool aiActive = noise.aiDenoiseEnabled && model == AIDenoiserState::ready;

  ai_->setChecked(noise.aiDenoiseEnabled);
  spinner_->setVisible(noise.aiDenoiseEnabled && model == AIDenoiserState::loading);
  failure_->setVisible(noise.aiDenoiseEnabled && model == AIDenoiserState::failed);

  const std::optional<std::string> current = audio_.currentNoisePresetName();
  // When the settings match no built-in preset, the name is empty and the menu reads "Custom" with
  // nothing checked, as after any single-field edit that leaves a preset.
  presets_->setChoice(current ? std::optional<QString>(QString::fromStdString(*current)) : std::nullopt, tr("Custom"));

  gate_->setChecked(noise.gateEnabled);
  threshold_->setValue(noise.gateThresholdDB, PanelFormat::number("%.0f dB", noise.gateThresholdDB));
  // With the gate off the threshold still shows its stored value, only dimmed.
  PanelStyle::setDimmed(threshold_, !noise.gateEnabled);

  clicks_->setChecked(noise.clickSuppressionEnabled);
  clicks_->setToolTip(aiActive ? tr("Covered by AI voice isolation while it's on — clicks and keystrokes are non-voice "
                                    "sounds it removes.")
                               : tr("Ducks sharp transients — trackpad clicks, mouse buttons, mechanical keyboard "
                                    "strokes — even mid-sentence, touching only the frequencies that jumped. Typing "
                                    "between phrases is removed; typing while you speak is softened."));
  // The stored click-suppression value stays checked while the row is dimmed; only the row's look
  // and tooltip change.
  PanelStyle::setDimmed(clickRow_, aiActive);

  hum_->setChecked(noise.humFilterEnabled);
  humFrequency_->setVisible(noise.humFilterEnabled);
  // A stored frequency other than exactly 50 or 60 gives -1, so no segment is selected; the index
  // is set even while the picker is hidden, so turning the filter back on shows the kept choice.
  humFrequency_->setCurrentIndex(noise.humFrequencyHz == 50.0 ? 0 : noise.humFrequencyHz == 60.0 ? 1 : -1);

  strength_->setTitle(aiActive ? tr("Noise removal") : tr("Steady-noise reduction"));
  // The value label is the fraction as a percent, e.g. 1.0 reads "100%".
  strength_->setValue(noise.reductionStrength, PanelFormat::percent(noise.reductionStrength));

  caption_->setText(aiActive ? tr("AI isolation keeps your voice and drops everything else — steady hum and sudden "
                                  "noises alike. Watch it work on the spectrum above.")
                             : tr("Reduction learns the room during quiet moments — fans, hums and washing machines "
                                  "fade after a few seconds. Watch it work on the spectrum above."));
}

}  // namespace orvella
