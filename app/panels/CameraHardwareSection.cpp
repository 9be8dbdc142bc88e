/*
 * Builds the "Camera Hardware (UVC)" card and keeps it an exact picture of the camera manager's
 * hardware controls. The constructor creates every row once, an auto switch per group plus slider
 * rows filed by control id in sliderRows_. After that, refresh decides on each call which groups,
 * rows and switches show and what titles, bounds, values and dimming they carry, reading the
 * manager's slider map and its optional auto and power-line values. Every user edit writes to the
 * manager and then calls refresh, and the manager's change signals call it too, so the controls
 * always show what the manager holds. Without hardware control only the note shows.
 */
#include "app/panels/CameraHardwareSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

#include "app/panels/ControlSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"
#include "app/video/CameraManager.h"

namespace orvella {

namespace {

using Id = UVCControlID;

// This order sets both the order of the image rows and the order refresh walks them.
constexpr std::array<Id, 5> kInCameraImageIDs = {Id::brightness, Id::contrast, Id::saturation, Id::sharpness,
                                                 Id::gamma};
// Pan and tilt unlock once the zoom is this far above its lower bound.
constexpr double kZoomUnlocksPanTiltAbove = 0.5;

// Zero margins line nested rows up with the card's own edges.
QVBoxLayout* cardRows(QWidget* content) {
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  return rows;
}

}  // namespace

// All rows exist from the start, hidden or shown by refresh; the final refresh call sets the first
// state.
CameraHardwareSection::CameraHardwareSection(CameraManager& camera, QWidget* parent)
    : QWidget(parent), camera_(camera) {
  auto* content = new QWidget;
  QVBoxLayout* rows = cardRows(content);

  builtInNote_ = PanelStyle::text(
      tr("Built-in and Continuity cameras are managed by macOS. Connect a USB webcam (Logitech, Elgato, OBSBOT…) to "
         "unlock hardware white balance, focus, zoom and exposure."),
      desktop::TextStyle::caption, /*secondary=*/true);
  builtInNote_->setWordWrap(true);
  rows->addWidget(builtInNote_);

  controls_ = new QWidget;
  QVBoxLayout* controlRows = cardRows(controls_);
  controlRows->addWidget(PanelStyle::caption(
      tr("These adjust the camera itself over USB — they change the raw feed every app sees. The Look section above "
         "is Orvella-only processing layered on top: set the hardware right once, style with Look day-to-day.")));

  // "Exposure": the automatic switch, backlight compensation as a switch when it is on/off, the
  // manual rows, backlight compensation as a slider otherwise, and anti-flicker.
  auto* exposureContent = new QWidget;
  QVBoxLayout* exposureRows = cardRows(exposureContent);
  autoExposure_ = autoToggle(tr("Auto exposure"), [this](bool on) { camera_.setAutoExposure(on); });
  exposureRows->addWidget(autoExposure_);
  // Backlight compensation gets both a switch here and a slider row below; refresh shows the
  // switch when the control's range is 0 … 1 and the slider otherwise.
  backlight_ = uvcToggleRow(Id::backlightCompensation);
  exposureRows->addWidget(backlight_);
  // makeSliderRow files each row under its id; no id is given two slider rows in this constructor.
  for (Id id : {Id::exposureTime, Id::gain, Id::backlightCompensation}) exposureRows->addWidget(makeSliderRow(id));
  antiFlickerRow_ = new QWidget;
  auto* antiFlickerLine = new QHBoxLayout(antiFlickerRow_);
  antiFlickerLine->setContentsMargins(0, 0, 0, 0);
  QLabel* antiFlickerTitle = PanelStyle::text(tr("Anti-flicker"), desktop::TextStyle::caption, /*secondary=*/false);
  PanelStyle::setControlSize(antiFlickerTitle, ControlSize::small);
  antiFlickerLine->addWidget(antiFlickerTitle);
  antiFlicker_ = new SegmentedPicker({tr("Off"), tr("50 Hz"), tr("60 Hz")}, ControlSize::small);
  antiFlicker_->setAccessibleName(tr("Anti-flicker"));
  antiFlickerLine->addWidget(antiFlicker_, 1);
  exposureRows->addWidget(antiFlickerRow_);
  // The segment's index is its value: 0 off, 1 for 50 Hz, 2 for 60 Hz.
  connect(antiFlicker_, &SegmentedPicker::selected, this, [this](int value) {
    camera_.setPowerLineFrequency(value);
    // Refresh right after the write, so the picker shows the value the manager kept.
    refresh();
  });
  exposure_ = new ControlSection(tr("Exposure"), exposureContent);
  controlRows->addWidget(exposure_);

  auto* whiteBalanceContent = new QWidget;
  QVBoxLayout* whiteBalanceRows = cardRows(whiteBalanceContent);
  autoWhiteBalance_ = autoToggle(tr("Auto white balance"), [this](bool on) { camera_.setAutoWhiteBalance(on); });
  whiteBalanceRows->addWidget(autoWhiteBalance_);
  whiteBalanceRows->addWidget(makeSliderRow(Id::whiteBalanceTemperature));
  whiteBalance_ = new ControlSection(tr("White Balance"), whiteBalanceContent);
  controlRows->addWidget(whiteBalance_);

  auto* focusContent = new QWidget;
  QVBoxLayout* focusRows = cardRows(focusContent);
  autoFocus_ = autoToggle(tr("Auto focus"), [this](bool on) { camera_.setAutoFocus(on); });
  focusRows->addWidget(autoFocus_);
  for (Id id : {Id::focusAbsolute, Id::zoomAbsolute, Id::panAbsolute, Id::tiltAbsolute}) {
    focusRows->addWidget(makeSliderRow(id));
  }
  // Shown only when a pan row exists and pan and tilt are locked.
  panTiltLock_ = PanelStyle::caption(tr("Zoom in to unlock pan & tilt."));
  focusRows->addWidget(panTiltLock_);
  focus_ = new ControlSection(tr("Focus & Framing"), focusContent);
  controlRows->addWidget(focus_);

  auto* imageContent = new QWidget;
  QVBoxLayout* imageRows = cardRows(imageContent);
  for (Id id : kInCameraImageIDs) imageRows->addWidget(makeSliderRow(id));
  image_ = new ControlSection(tr("In-Camera Image"), imageContent);
  controlRows->addWidget(image_);

  auto* resetLine = new QHBoxLayout;
  resetLine->addStretch(1);
  reset_ = new QPushButton(tr("Reset to Camera Defaults"));
  PanelStyle::setControlSize(reset_, ControlSize::small);
  resetLine->addWidget(reset_);
  controlRows->addLayout(resetLine);
  // Reset then refresh, so every row shows the defaults the manager now reports.
  connect(reset_, &QPushButton::clicked, this, [this] {
    camera_.resetToDefaults();
    refresh();
  });
  rows->addWidget(controls_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ControlSection(tr("Camera Hardware (UVC)"), content);
  outer->addWidget(card_);

  // refresh recomputes everything from the manager, so the same handler serves each of these
  // signals.
  for (auto signal : {&CameraManager::hardwareControlAvailableChanged, &CameraManager::slidersChanged,
                      &CameraManager::autoExposureChanged, &CameraManager::autoWhiteBalanceChanged,
                      &CameraManager::autoFocusChanged, &CameraManager::powerLineFrequencyChanged}) {
    connect(&camera_, signal, this, &CameraHardwareSection::refresh);
  }
  refresh();
}

// nullptr for an id that was never given a row.
SliderBlock* CameraHardwareSection::sliderRow(UVCControlID id) const {
  auto it = sliderRows_.find(id);
  return it == sliderRows_.end() ? nullptr : it->second;
}

// A control counts as on/off only when reported with a range of exactly 0 … 1; a range of 0 … 2,
// or a control that is absent, does not.
bool CameraHardwareSection::isBooleanControl(const CameraManager& camera, UVCControlID id) {
  auto it = camera.sliders().find(id);
  return it != camera.sliders().end() && it->second.range.lowerBound == 0.0 && it->second.range.upperBound == 1.0;
}

SliderBlock* CameraHardwareSection::makeSliderRow(UVCControlID id) {
  // The range follows the camera's on every refresh; 0...1 until then.
  auto* row = new SliderBlock(QString(), 0, 1);
  connect(row, &SliderBlock::edited, this, [this, id](double value) {
    camera_.setSlider(id, value);
    refresh();
  });
  sliderRows_[id] = row;
  return row;
}

SwitchToggle* CameraHardwareSection::uvcToggleRow(UVCControlID id) {
  auto* toggle = new SwitchToggle(QString());
  connect(toggle, &SwitchToggle::clicked, this, [this, id](bool on) {
    // The switch writes through the same slider channel, as 1 for on and 0 for off.
    camera_.setSlider(id, on ? 1.0 : 0.0);
    refresh();
  });
  return toggle;
}

SwitchToggle* CameraHardwareSection::autoToggle(const QString& title, std::function<void(bool)> action) {
  auto* toggle = new SwitchToggle(title);
  // The switch shows what the manager holds: a refused write flips it back.
  connect(toggle, &SwitchToggle::clicked, this, [this, action = std::move(action)](bool on) {
    action(on);
    refresh();
  });
  return toggle;
}

// Precondition: id has a row from the constructor, since at() throws std::out_of_range otherwise.
// A disabled row is dimmed but kept in place.
void CameraHardwareSection::showSliderRow(UVCControlID id, bool disabled, bool showsValue) {
  SliderBlock* row = sliderRows_.at(id);
  auto it = camera_.sliders().find(id);
  // A control the camera does not report hides its row.
  if (it == camera_.sliders().end()) {
    row->hide();
    return;
  }
  const SliderState& state = it->second;
  row->setTitle(QString::fromStdString(state.title));
  row->slider()->setBounds(state.range.lowerBound, state.range.upperBound);
  // Values print as whole numbers; with showsValue false the text is empty and the label hidden,
  // as for pan and tilt.
  row->setValue(state.value, showsValue ? QString::asprintf("%lld", PanelFormat::wholeNumber(state.value)) : QString());
  row->valueLabel()->setVisible(showsValue);
  PanelStyle::setDimmed(row, disabled);
  row->show();
}

void CameraHardwareSection::refresh() {
  const bool available = camera_.hardwareControlAvailable();
  // The note and the controls exclude each other.
  builtInNote_->setVisible(!available);
  controls_->setVisible(available);

  const SliderMap& sliders = camera_.sliders();
  const auto has = [&](Id id) { return sliders.count(id) > 0; };
  const std::optional<bool> autoExposure = camera_.autoExposure();
  const std::optional<bool> autoWhiteBalance = camera_.autoWhiteBalance();
  const std::optional<bool> autoFocus = camera_.autoFocus();
  const std::optional<qint64> powerLine = camera_.powerLineFrequency();

  exposure_->setVisible(autoExposure.has_value() || has(Id::exposureTime) || powerLine.has_value());
  autoExposure_->setVisible(autoExposure.has_value());
  // An auto value the camera does not report reads as unchecked.
  autoExposure_->setChecked(autoExposure.value_or(false));
  const bool backlightSwitch = isBooleanControl(camera_, Id::backlightCompensation);
  backlight_->setVisible(backlightSwitch);
  if (backlightSwitch) {
    const SliderState& backlight = sliders.at(Id::backlightCompensation);
    backlight_->setText(QString::fromStdString(backlight.title));
    // Read as on at 0.5 or above on its 0 … 1 range.
    backlight_->setChecked(backlight.value >= 0.5);
  }
  // Exposure time and gain dim while auto exposure is on.
  const bool exposureAutomatic = autoExposure.value_or(false);
  showSliderRow(Id::exposureTime, exposureAutomatic, true);
  showSliderRow(Id::gain, exposureAutomatic, true);
  showSliderRow(Id::backlightCompensation, false, true);
  // Must come after showSliderRow above, which would otherwise leave the slider showing next to
  // the switch.
  if (backlightSwitch) sliderRows_.at(Id::backlightCompensation)->hide();
  antiFlickerRow_->setVisible(powerLine.has_value());
  // A value the picker has no segment for selects none.
  antiFlicker_->setCurrentIndex(powerLine && *powerLine >= 0 && *powerLine <= 2 ? static_cast<int>(*powerLine) : -1);

  whiteBalance_->setVisible(autoWhiteBalance.has_value() || has(Id::whiteBalanceTemperature));
  autoWhiteBalance_->setVisible(autoWhiteBalance.has_value());
  autoWhiteBalance_->setChecked(autoWhiteBalance.value_or(false));
  // The temperature row dims while auto white balance is on.
  showSliderRow(Id::whiteBalanceTemperature, autoWhiteBalance.value_or(false), true);

  // Pan and tilt only mean something once zoomed in; without a zoom control they stay locked.
  bool panTiltLocked = true;
  if (auto zoom = sliders.find(Id::zoomAbsolute); zoom != sliders.end()) {
    // Unlocks only when the zoom value exceeds its lower bound by more than 0.5: with bounds 100 …
    // 500, 100.4 stays locked and 101 unlocks.
    panTiltLocked = !(zoom->second.value > zoom->second.range.lowerBound + kZoomUnlocksPanTiltAbove);
  }
  focus_->setVisible(autoFocus.has_value() || has(Id::focusAbsolute) || has(Id::zoomAbsolute));
  autoFocus_->setVisible(autoFocus.has_value());
  autoFocus_->setChecked(autoFocus.value_or(false));
  // Focus dims while auto focus is on; zoom never dims.
  showSliderRow(Id::focusAbsolute, autoFocus.value_or(false), true);
  showSliderRow(Id::zoomAbsolute, false, true);
  showSliderRow(Id::panAbsolute, panTiltLocked, false);
  showSliderRow(Id::tiltAbsolute, panTiltLocked, false);
  panTiltLock_->setVisible(has(Id::panAbsolute) && panTiltLocked);

  bool anyImageControl = false;
  for (Id id : kInCameraImageIDs) {
    showSliderRow(id, false, true);
    // The section shows when any one of the five image controls is reported.
    anyImageControl = anyImageControl || has(id);
  }
  image_->setVisible(anyImageControl);
}

}  // namespace orvella
