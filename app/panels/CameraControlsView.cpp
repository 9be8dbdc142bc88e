#include "app/panels/CameraControlsView.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/panels/PanelStyle.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/PresetStrip.h"
#include "app/shell/PresetStore.h"
#include "app/video/CameraManager.h"

namespace orvella {

CameraControlsView::CameraControlsView(CameraManager& camera, PresetStore& presets, ModifierKeys&, QWidget* parent)
    : QWidget(parent), camera_(camera), presets_(presets) {
  auto* tab = new QVBoxLayout(this);
  tab->setContentsMargins(0, 0, 0, 0);
  tab->setSpacing(PanelStyle::kColumnSpacing);

  strip_ = new PresetStrip;
  tab->addWidget(strip_);

  column_ = new QScrollArea;
  column_->setFrameShape(QFrame::NoFrame);
  column_->setWidgetResizable(true);
  column_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* cardsWidget = new QWidget;
  cards_ = new QVBoxLayout(cardsWidget);
  cards_->setContentsMargins(0, 0, 4, 0);
  cards_->setSpacing(PanelStyle::kColumnSpacing);
  saveBar_ = new PresetSaveBar(tr("Preset name (e.g. Studio Daylight)"));
  cards_->addWidget(saveBar_);
  cards_->addStretch(1);
  column_->setWidget(cardsWidget);
  tab->addWidget(column_, 1);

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
  refreshPresets();
}

void CameraControlsView::refreshPresets() {
  std::vector<PresetStrip::Entry> entries;
  for (const CameraPreset& preset : presets_.cameraPresets()) {
    entries.push_back({preset.id, QString::fromStdString(preset.name)});
  }
  strip_->setPresets(std::move(entries), presets_.activeCameraPreset(camera_));
}

}  // namespace orvella
