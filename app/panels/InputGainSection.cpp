/*
 * Builds the Input Gain card around one audio manager and mirrors that manager's state. User
 * actions go to the manager as requests. Every change the manager announces re-runs refresh, which
 * reads back everything displayed, so the widgets hold no state beyond what the last refresh
 * wrote. The gain row and the no-gain note swap on whether the device's gain is adjustable. The
 * calibrate button and the calibration pane swap on whether a calibration runs, and keyboard focus
 * is carried across that swap.
 */
#include "app/panels/InputGainSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/audio/AudioInputManager.h"
#include "app/panels/CalibrationPane.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella {

InputGainSection::InputGainSection(AudioInputManager& audio, QWidget* parent) : QWidget(parent), audio_(audio) {
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);

  gainControls_ = new QWidget(this);
  auto* gainRows = new QVBoxLayout(gainControls_);
  gainRows->setContentsMargins(0, 0, 0, 0);
  auto* gainLine = new QHBoxLayout;
  auto* mic = new QLabel;
  // The microphone symbol is as tall as one line of caption text and is drawn at the widget's
  // device pixel ratio.
  const int symbol = QFontMetrics(desktop::SystemStyle::font(desktop::TextStyle::caption)).height();
  mic->setPixmap(desktop::SymbolImage::pixmap(QStringLiteral("mic"), symbol, palette().color(QPalette::WindowText),
                                              devicePixelRatioF()));
  // The slider spans the gain as a fraction from 0 to 1, and the label beside it shows the same
  // value as a whole percent.
  gainSlider_ = new ValueSlider(0, 1);
  gainSlider_->setAccessibleName(tr("Input gain"));
  PanelStyle::setControlSize(gainSlider_, ControlSize::small);
  gainText_ = PanelStyle::text(QString(), desktop::TextStyle::caption, /*secondary=*/true);
  // The fixed width keeps the slider's length steady as the text grows from "9%" to "100%".
  gainText_->setFixedWidth(36);
  gainText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  gainLine->addWidget(mic);
  gainLine->addWidget(gainSlider_, 1);
  gainLine->addWidget(gainText_);
  gainRows->addLayout(gainLine);
  autoLevel_ = new SwitchToggle(tr("Auto-level (target ≈ −12 dBFS)"));
  autoLevel_->setToolTip(tr("Rides the hardware gain during speech to keep peaks near studio level. Ignores background noise."));
  gainRows->addWidget(autoLevel_, 0, Qt::AlignLeft);
  rows->addWidget(gainControls_);

  noGain_ = PanelStyle::text(tr("This device doesn't expose a hardware gain control."), desktop::TextStyle::caption,
                             /*secondary=*/true, this);
  noGain_->setWordWrap(true);
  rows->addWidget(noGain_);

  result_ = PanelStyle::caption(QString(), this);
  rows->addWidget(result_);

  calibrate_ = new QPushButton(tr("Calibrate Mic Dial…"), this);
  PanelStyle::setControlSize(calibrate_, ControlSize::small);
  calibrate_->setToolTip(tr("Guides you to the optimal setting for the physical gain knob on your mic."));
  rows->addWidget(calibrate_, 0, Qt::AlignLeft);
  pane_ = new CalibrationPane(this);
  rows->addWidget(pane_);

  // The slider never assigns gain itself: the engine writes the device and publishes the result.
  connect(gainSlider_, &ValueSlider::edited, this, [this](double v) { audio_.setGain(static_cast<float>(v)); });
  connect(autoLevel_, &SwitchToggle::clicked, this, [this](bool on) { audio_.setAutoLevelEnabled(on); });
  connect(calibrate_, &QPushButton::clicked, this, [this] { audio_.startCalibration(); });
  connect(pane_, &CalibrationPane::done, this, [this] { audio_.stopCalibration(); });
  // Each of the eleven manager signals leads to the same full refresh, so one method decides every
  // widget's visibility and text.
  for (auto signal : {&AudioInputManager::gainAdjustableChanged, &AudioInputManager::gainChanged,
                      &AudioInputManager::autoLevelEnabledChanged, &AudioInputManager::calibratingChanged,
                      &AudioInputManager::calibrationSummaryChanged, &AudioInputManager::makeupGainDBChanged,
                      &AudioInputManager::selectedDeviceIDChanged, &AudioInputManager::devicesChanged,
                      &AudioInputManager::calibrationLevelDBChanged,
                      &AudioInputManager::calibrationSpeechPeakDBChanged, &AudioInputManager::calibrationZoneChanged}) {
    connect(&audio_, signal, this, &InputGainSection::refresh);
  }
  // Brings the widgets in line with the manager before any signal arrives.
  refresh();
}

void InputGainSection::refresh() {
  const bool adjustable = audio_.gainAdjustable();
  gainControls_->setVisible(adjustable);
  noGain_->setVisible(!adjustable);
  gainSlider_->setValue(audio_.gain());
  gainText_->setText(PanelFormat::percent(audio_.gain()));
  // The description is assigned only when the text differs, so refreshes caused by unrelated
  // signals leave it untouched.
  if (gainSlider_->accessibleDescription() != gainText_->text()) gainSlider_->setAccessibleDescription(gainText_->text());
  autoLevel_->setChecked(audio_.autoLevelEnabled());

  const bool calibrating = audio_.calibrating();
  QString result;
  if (const auto& summary = audio_.calibrationSummary()) {
    result = QString::fromStdString(*summary);
  } else if (audio_.makeupGainDB() > 0.1f) {
    result = PanelFormat::number(qPrintable(tr("Includes +%.0f dB clean makeup gain from calibration.")),
                                 audio_.makeupGainDB());
  }
  result_->setText(result);
  // While a calibration runs, the result line stays hidden even when it has text.
  result_->setVisible(!calibrating && !result.isEmpty());

  // The focus stays with what the user pressed: "Calibrate Mic Dial…" hands it to "Done" and back.
  QWidget* shown = calibrating ? static_cast<QWidget*>(pane_) : calibrate_;
  QWidget* hidden = calibrating ? static_cast<QWidget*>(calibrate_) : pane_;
  shown->setVisible(true);
  // The incoming widget is shown first, then focus is handed from the outgoing one to Done or to
  // the calibrate button, and only then is the outgoing one hidden. This keeps focus from moving
  // elsewhere before the handover.
  PanelStyle::handFocusOver(hidden, calibrating ? static_cast<QWidget*>(pane_->doneButton()) : calibrate_);
  hidden->setVisible(false);
  if (calibrating) {
    const auto device = audio_.selectedDevice();
    // With no selected device, the pane names the system default input instead.
    const QString name = device ? QString::fromStdString(device->name) : tr("system default input");
    pane_->setState(name, audio_.calibrationLevelDB(), audio_.calibrationSpeechPeakDB(), audio_.calibrationZone());
  }
}

}  // namespace orvella
