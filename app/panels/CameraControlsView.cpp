/*
 * Builds the Camera tab and ties it to the camera manager and the preset store. User actions on
 * the preset strip, save bar, picker and Mirror checkbox go straight to those two models. Their
 * change signals call refreshPresets, refreshCameras or refreshMirror, which rebuild the affected
 * controls from the models' current state. The constructor connects everything first and then runs
 * each refresh once, so the controls start in step with the models.
 */
#include "app/panels/CameraControlsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/panels/BackgroundSection.h"
#include "app/panels/CameraHardwareSection.h"
#include "app/panels/LookSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/PresetStrip.h"
#include "app/panels/PreviewPane.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/VirtualCameraSection.h"
#include "app/shell/PresetStore.h"
#include "app/video/CameraManager.h"

namespace orvella {

// Only references are kept, so the camera manager and the preset store must outlive the view;
// modifiers is only handed on to the virtual camera card.
CameraControlsView::CameraControlsView(CameraManager& camera, PresetStore& presets, ModifierKeys& modifiers,
                                       QWidget* parent)
    : QWidget(parent), camera_(camera), presets_(presets) {
  auto* tab = new QVBoxLayout(this);
  tab->setContentsMargins(0, 0, 0, 0);
  tab->setSpacing(PanelStyle::kColumnSpacing);

  strip_ = new PresetStrip;
  tab->addWidget(strip_);

  preview_ = new PreviewPane(camera_.pipeline(), camera_.mirrorPreview());
  tab->addWidget(preview_);

  auto* cameraRow = new QHBoxLayout;
  picker_ = new QComboBox;
  // Together with the Expanding policy, this keeps a long camera name from widening the row; the
  // picker takes whatever the Mirror checkbox leaves.
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  PanelStyle::takeWheelOnlyWhenFocused(picker_);
  cameraRow->addWidget(picker_, 1);
  mirror_ = new QCheckBox(tr("Mirror"));
  PanelStyle::setControlSize(mirror_, ControlSize::small);
  mirror_->setFont(desktop::SystemStyle::font(desktop::TextStyle::caption));
  cameraRow->addWidget(mirror_);
  tab->addLayout(cameraRow);
  // Named for what it picks, with a camera or without one.
  PanelStyle::nameWithoutVisibleLabel(picker_, tr("Camera"));

  // Whether it shows is set at the end of the constructor and then on each permission change.
  accessWarning_ =
      new StatusLabel(QStringLiteral("exclamationmark.triangle"),
                      tr("Camera access denied — enable it in System Settings → Privacy & Security."), Tint::orange,
                      desktop::TextStyle::caption);
  tab->addWidget(accessWarning_);

  auto* cardsWidget = new QWidget;
  cards_ = new QVBoxLayout(cardsWidget);
  cards_->setContentsMargins(0, 0, 4, 0);
  cards_->setSpacing(PanelStyle::kColumnSpacing);
  virtualCamera_ = new VirtualCameraSection(camera_.virtualCamera(), camera_, modifiers);
  background_ = new BackgroundSection(camera_);
  look_ = new LookSection(camera_);
  hardware_ = new CameraHardwareSection(camera_);
  saveBar_ = new PresetSaveBar(tr("Preset name (e.g. Studio Daylight)"));
  // The order of this list is the order of the cards from top to bottom.
  for (QWidget* card : std::initializer_list<QWidget*>{virtualCamera_, background_, look_, hardware_, saveBar_}) {
    cards_->addWidget(card);
  }
  // The stretch keeps the cards at the top when they are shorter than the column.
  cards_->addStretch(1);
  column_ = PanelStyle::scrollColumn(cardsWidget);
  // With the bar always present, the cards' width does not change when they grow taller than the
  // column.
  column_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tab->addWidget(column_, 1);

  // Ids are looked up again in the store, so a chip whose preset has since gone does nothing.
  connect(strip_, &PresetStrip::applyRequested, this, [this](QUuid id) {
    if (auto preset = presets_.cameraPreset(id)) presets_.apply(*preset, camera_);
  });
  connect(strip_, &PresetStrip::deleteRequested, this, [this](QUuid id) {
    if (auto preset = presets_.cameraPreset(id)) presets_.deletePreset(*preset);
  });
  connect(saveBar_, &PresetSaveBar::saveRequested, this,
          [this](const QString& name) { presets_.saveCameraPreset(name.toStdString(), camera_); });
  connect(&presets_, &PresetStore::cameraPresetsChanged, this, &CameraControlsView::refreshPresets);
  connect(&presets_, &PresetStore::selectedCameraPresetIDChanged, this, &CameraControlsView::refreshPresets);
  // The active mark compares the look and background values.
  connect(&camera_, &CameraManager::adjustmentsChanged, this, &CameraControlsView::refreshPresets);

  // activated fires only on a user's choice, not on setCurrentIndex in refreshCameras, so
  // rebuilding the picker never writes a selection back. The row's data holds the camera id.
  connect(picker_, &QComboBox::activated, this, [this](int row) {
    camera_.setSelectedCameraID(picker_->itemData(row).toString().toStdString());
  });
  connect(&camera_, &CameraManager::camerasChanged, this, &CameraControlsView::refreshCameras);
  connect(&camera_, &CameraManager::selectedCameraIDChanged, this, &CameraControlsView::refreshCameras);

  // clicked, unlike toggled, is not emitted by setChecked, so refreshMirror does not write the
  // value back to the manager.
  connect(mirror_, &QCheckBox::clicked, this, [this](bool mirrored) { camera_.setMirrorPreview(mirrored); });
  connect(&camera_, &CameraManager::mirrorPreviewChanged, this, &CameraControlsView::refreshMirror);

  connect(&camera_, &CameraManager::cameraPermissionDeniedChanged, this,
          [this] { accessWarning_->setVisible(camera_.cameraPermissionDenied()); });

  refreshPresets();
  refreshCameras();
  refreshMirror();
  accessWarning_->setVisible(camera_.cameraPermissionDenied());
}

// The whole entry list is rebuilt on every call. The active mark comes from comparing the camera's
// current values, which is why adjustmentsChanged also calls this.
void CameraControlsView::refreshPresets() {
  std::vector<PresetStrip::Entry> entries;
  for (const CameraPreset& preset : presets_.cameraPresets()) {
    entries.push_back({preset.id, QString::fromStdString(preset.name)});
  }
  strip_->setPresets(std::move(entries), presets_.activeCameraPreset(camera_));
}

void CameraControlsView::refreshCameras() {
  // No picker signal escapes while it is cleared, refilled and given its index.
  const QSignalBlocker quiet(picker_);
  picker_->clear();
  // Stays -1 when the selected id is not among the listed cameras, which leaves the picker blank;
  // with no cameras at all it is -1 too.
  int selected = -1;
  for (const CameraManager::CameraInfo& info : camera_.cameras()) {
    // The count before addItem is the index the item is about to get.
    if (info.id == camera_.selectedCameraID()) selected = picker_->count();
    picker_->addItem(QString::fromStdString(info.name), QString::fromStdString(info.id));
  }
  picker_->setCurrentIndex(selected);
}

// Both the checkbox and the preview follow the manager's value, whether the change came from the
// checkbox or from elsewhere.
void CameraControlsView::refreshMirror() {
  mirror_->setChecked(camera_.mirrorPreview());
  preview_->setMirrored(camera_.mirrorPreview());
}

}  // namespace orvella
