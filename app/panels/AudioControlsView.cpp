/*
 * Builds the microphone tab and keeps it in step with the audio input manager and the preset
 * store. The constructor lays out, from top to bottom, the preset strip, the device picker, a
 * status line, the spectrum and level meters with their readout and clip badge, and a scrolling
 * column of section cards. It then wires user actions to the manager or the store, and wires their
 * change signals to four refresh methods. Each refresh rebuilds its widgets from the current
 * state, and all four run once at the end of construction because the signals only report later
 * changes.
 */
#include "app/panels/AudioControlsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/audio/AudioInputManager.h"
#include "app/panels/ControlSection.h"
#include "app/panels/InputGainSection.h"
#include "app/panels/LevelMeterView.h"
#include "app/panels/MicCheckSection.h"
#include "app/panels/NoiseControlSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/PresetStrip.h"
#include "app/panels/SpectrumView.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/VirtualMicSection.h"
#include "app/panels/VoiceEQSection.h"
#include "app/shell/PresetStore.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella {

AudioControlsView::AudioControlsView(AudioInputManager& audio, PresetStore& presets, ModifierKeys& modifiers,
                                     QWidget* parent)
    : QWidget(parent), audio_(audio), presets_(presets) {
  auto* tab = new QVBoxLayout(this);
  tab->setContentsMargins(0, 0, 0, 0);
  tab->setSpacing(PanelStyle::kColumnSpacing);

  strip_ = new PresetStrip;
  tab->addWidget(strip_);

  devices_ = new QComboBox;
  devices_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A long device name is cut inside the picker instead of widening the tab past the panel.
  devices_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Twelve characters is the narrowest width the picker asks for, whatever the device names are.
  devices_->setMinimumContentsLength(12);
  PanelStyle::takeWheelOnlyWhenFocused(devices_);
  tab->addWidget(devices_);
  // Named for what it picks: without a microphone it has nothing else to say.
  PanelStyle::nameWithoutVisibleLabel(devices_, tr("Microphone"));

  status_ = new StatusLabel(QStringLiteral("exclamationmark.triangle"), QString(), Tint::orange,
                            desktop::TextStyle::caption);
  tab->addWidget(status_);

  auto* meters = new QVBoxLayout;
  meters->setSpacing(4);
  spectrum_ = new SpectrumView;
  meter_ = new LevelMeterView;
  meters->addWidget(spectrum_);
  meters->addWidget(meter_);
  auto* readoutRow = new QHBoxLayout;
  readout_ = PanelStyle::text(QString(), desktop::TextStyle::caption2, /*secondary=*/true);
  auto* clip = new QToolButton;
  clip->setAutoRaise(true);
  clip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  clip->setText(tr("CLIP"));
  clip->setFont(desktop::SystemStyle::font(desktop::TextStyle::caption2, QFont::Bold));
  // The red comes from this widget's palette and is applied to both the icon and the button text.
  const QColor red = PanelStyle::color(Tint::red, palette());
  clip->setIcon(desktop::SymbolImage::icon(QStringLiteral("exclamationmark.triangle.fill"), red));
  QPalette clipPalette = clip->palette();
  clipPalette.setColor(QPalette::ButtonText, red);
  clip->setPalette(clipPalette);
  clip->setToolTip(tr("Signal clipped — click to reset"));
  // Hidden, the badge keeps its room: the rows below must not jump under the pointer when it shows.
  QSizePolicy keepRoom = clip->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  clip->setSizePolicy(keepRoom);
  clip_ = clip;
  readoutRow->addWidget(readout_);
  readoutRow->addStretch(1);
  readoutRow->addWidget(clip_);
  meters->addLayout(readoutRow);
  tab->addLayout(meters);

  auto* cardsWidget = new QWidget;
  auto* cards = new QVBoxLayout(cardsWidget);
  cards->setContentsMargins(0, 0, 4, 0);
  cards->setSpacing(PanelStyle::kColumnSpacing);
  // The mic check supplies its own card; the other four sections are wrapped in ControlSection
  // cards here.
  micCheck_ = new MicCheckSection(audio.micCheck());
  cards->addWidget(micCheck_);
  virtualMic_ = new VirtualMicSection(audio, modifiers);
  inputGain_ = new InputGainSection(audio);
  noise_ = new NoiseControlSection(audio);
  eq_ = new VoiceEQSection(audio);
  // cards_ ends up in layout order: the mic check card, the four titled sections, then the save
  // bar's card; cards() returns a copy of it.
  cards_.push_back(micCheck_->card());
  const std::pair<QString, QWidget*> sections[] = {{tr("Virtual Mic"), virtualMic_},
                                                   {tr("Input Gain"), inputGain_},
                                                   {tr("Noise Control"), noise_},
                                                   {tr("Voice EQ"), eq_}};
  for (const auto& [title, content] : sections) {
    auto* card = new ControlSection(title, content);
    cards->addWidget(card);
    cards_.push_back(card);
  }
  saveBar_ = new PresetSaveBar(tr("Preset name (e.g. Deep Booth)"));
  cards->addWidget(saveBar_);
  cards_.push_back(saveBar_->card());
  cards->addStretch(1);
  column_ = PanelStyle::scrollColumn(cardsWidget);
  column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Stretch 1 gives the scroll column all spare height, so the fixed rows above keep their size.
  tab->addWidget(column_, 1);

  connect(strip_, &PresetStrip::applyRequested, this, [this](QUuid id) {
    // An id that is no longer in the store yields no preset, and the request is dropped.
    if (auto preset = presets_.micPreset(id)) presets_.apply(*preset, audio_);
  });
  connect(strip_, &PresetStrip::deleteRequested, this, [this](QUuid id) {
    if (auto preset = presets_.micPreset(id)) presets_.deletePreset(*preset);
  });
  connect(saveBar_, &PresetSaveBar::saveRequested, this,
          [this](const QString& name) { presets_.saveMicPreset(name.toStdString(), audio_); });
  // activated is emitted only for user choices, so the setCurrentIndex calls in refreshDevices do
  // not feed back into setSelectedDeviceID.
  connect(devices_, &QComboBox::activated, this, [this](int index) {
    audio_.setSelectedDeviceID(devices_->itemData(index).value<quint32>());
  });
  // The badge only asks the manager to clear the flag; its visibility follows clippedChanged.
  connect(clip_, &QAbstractButton::clicked, this, [this] { audio_.setClipped(false); });

  for (auto signal : {&PresetStore::micPresetsChanged, &PresetStore::selectedMicPresetIDChanged}) {
    connect(&presets_, signal, this, &AudioControlsView::refreshPresets);
  }
  // The active mark compares the equaliser, the compressor and the noise settings.
  for (auto signal : {&AudioInputManager::eqChanged, &AudioInputManager::compressorEnabledChanged,
                      &AudioInputManager::noiseChanged}) {
    connect(&audio_, signal, this, &AudioControlsView::refreshPresets);
  }
  connect(&audio_, &AudioInputManager::devicesChanged, this, &AudioControlsView::refreshDevices);
  connect(&audio_, &AudioInputManager::selectedDeviceIDChanged, this, &AudioControlsView::refreshDevices);
  connect(&audio_, &AudioInputManager::engineStatusChanged, this, &AudioControlsView::refreshStatus);
  // The engine publishes these after every processed block; each redraws only its own part.
  connect(&audio_, &AudioInputManager::levelDBChanged, this, &AudioControlsView::refreshLevels);
  // Both level signals go to the same method, which reads level and peak together, so either
  // change updates the meter and the readout.
  connect(&audio_, &AudioInputManager::peakDBChanged, this, &AudioControlsView::refreshLevels);
  connect(&audio_, &AudioInputManager::spectrumChanged, this,
          [this] { spectrum_->setBands(audio_.spectrum()); });
  connect(&audio_, &AudioInputManager::clippedChanged, this, [this] { clip_->setVisible(audio_.clipped()); });
  refreshPresets();
  refreshDevices();
  refreshStatus();
  refreshLevels();
  spectrum_->setBands(audio_.spectrum());
  clip_->setVisible(audio_.clipped());
}

std::vector<ControlSection*> AudioControlsView::cards() const { return cards_; }

void AudioControlsView::refreshPresets() {
  std::vector<PresetStrip::Entry> entries;
  for (const MicPreset& preset : presets_.micPresets()) entries.push_back({preset.id, QString::fromStdString(preset.name)});
  // The second argument names the stored preset, if any, that matches the manager's current
  // settings.
  strip_->setPresets(std::move(entries), presets_.activeMicPreset(audio_));
}

void AudioControlsView::refreshDevices() {
  // Rebuilds the list from scratch; after clear() there is no current row until the selected id is
  // looked up again.
  devices_->clear();
  for (const InputDevice& device : audio_.devices()) {
    devices_->addItem(QString::fromStdString(device.name), QVariant::fromValue<quint32>(device.id));
  }
  // No row stands for an empty choice: an unlisted selection shows none.
  int index = -1;
  // findData returns -1 when the selected id is not among the listed devices, and that leaves the
  // picker blank.
  if (auto selected = audio_.selectedDeviceID()) index = devices_->findData(QVariant::fromValue<quint32>(*selected));
  devices_->setCurrentIndex(index);
}

void AudioControlsView::refreshStatus() {
  const auto& status = audio_.engineStatus();
  status_->setText(status ? QString::fromStdString(*status) : QString());
  // The warning line is shown only while the engine reports a status; with no status the text is
  // also emptied.
  status_->setVisible(status.has_value());
}

void AudioControlsView::refreshLevels() {
  meter_->setLevels(audio_.levelDB(), audio_.peakDB());
  // %.0f rounds to whole decibels: for example, a level of -12.4 and a peak of -3.6 read "RMS -12
  // dB   Peak -4 dB". The format passes through tr(), so a translation may reorder the words but
  // must keep both placeholders in order.
  readout_->setText(QString::asprintf(qPrintable(tr("RMS %.0f dB   Peak %.0f dB")), static_cast<double>(audio_.levelDB()),
                                      static_cast<double>(audio_.peakDB())));
}

}  // namespace orvella
