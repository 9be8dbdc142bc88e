/*
 * Assembles the look card inside a ControlSection: a menu of built-in looks, one slider per look
 * value, and a reset button. Each control writes to the camera manager. The manager's
 * adjustmentsChanged signal drives refresh, which titles the menu after the matching look and
 * enables reset only away from the defaults. Each slider follows the same signal on its own.
 */
#include "app/panels/LookSection.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panels/ControlSection.h"
#include "app/panels/LookSlider.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/PullDownMenu.h"
#include "app/video/CameraManager.h"
#include "app/video/LookPreset.h"

namespace orvella {

LookSection::LookSection(CameraManager& camera, QWidget* parent) : QWidget(parent), camera_(camera) {
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);

  QStringList names;
  for (const LookPreset& look : LookPreset::builtIn()) names << QString::fromStdString(look.name);
  menu_ = new PullDownMenu(tr("Look preset"), names, ControlSize::small);
  rows->addWidget(menu_, 0, Qt::AlignLeft);
  // The menu index is the position in the built-in list, which is the same order the names were
  // added in.
  connect(menu_, &PullDownMenu::chosen, this, [this](int index) {
    camera_.applyLookPreset(LookPreset::builtIn().at(static_cast<std::size_t>(index)));
  });

  using A = VideoAdjustments;
  using S = LookSlider;
  // Each row binds one field of the adjustments to a range and a display function, and this order
  // is the order sliders() returns.
  sliders_ = {
      lookSlider(camera_, tr("Warmth"), &A::temperature, {4000, 9000}, S::wholeKelvin()),
      lookSlider(camera_, tr("Tint"), &A::tint, {-60, 60}, S::format("%+.0f")),
      lookSlider(camera_, tr("Exposure"), &A::exposureEV, {-1.5, 1.5}, S::format("%+.2f EV")),
      lookSlider(camera_, tr("Brightness"), &A::brightness, {-0.25, 0.25}, S::format("%+.2f")),
      lookSlider(camera_, tr("Contrast"), &A::contrast, {0.7, 1.3}, S::format("%.2f")),
      lookSlider(camera_, tr("Saturation"), &A::saturation, {0, 2}, S::format("%.2f")),
      lookSlider(camera_, tr("Vibrance"), &A::vibrance, {-1, 1}, S::format("%+.2f")),
      lookSlider(camera_, tr("Sharpness"), &A::sharpness, {0, 1.5}, S::format("%.2f")),
      lookSlider(camera_, tr("Gamma"), &A::gamma, {0.6, 1.6}, S::format("%.2f")),
      lookSlider(camera_, tr("Vignette"), &A::vignette, {0, 1.5}, S::format("%.2f")),
  };
  for (LookSlider* slider : sliders_) rows->addWidget(slider);

  auto* resetRow = new QHBoxLayout;
  resetRow->addStretch(1);
  reset_ = new QPushButton(tr("Reset Look"));
  PanelStyle::setControlSize(reset_, ControlSize::small);
  resetRow->addWidget(reset_);
  rows->addLayout(resetRow);
  // One assignment: the background values return to their defaults too.
  connect(reset_, &QPushButton::clicked, this, [this] { camera_.setAdjustments(VideoAdjustments()); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ControlSection(tr("Look — applies to Orvella output"), content);
  outer->addWidget(card_);

  connect(&camera_, &CameraManager::adjustmentsChanged, this, &LookSection::refresh);
  refresh();
}

void LookSection::refresh() {
  const std::optional<std::string> current = camera_.currentLookPresetName();
  // No matching look gives an empty choice, which the menu titles "Custom Look". The test then
  // reads its checked index as -1.
  menu_->setChoice(current ? std::optional<QString>(QString::fromStdString(*current)) : std::nullopt,
                   tr("Custom Look"));
  reset_->setEnabled(camera_.adjustments() != VideoAdjustments());
}

}  // namespace orvella
