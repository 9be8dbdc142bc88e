/*
 * Binds one slider row to one field of the camera manager's adjustments through a pointer to
 * member. Each edit copies the whole value, changes that field and reassigns it. Every
 * adjustmentsChanged re-reads the field and its display text.
 */
#include "app/panels/LookSlider.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/panels/PanelStyle.h"
#include "app/panels/SliderBlock.h"
#include "app/video/CameraManager.h"

namespace orvella {

LookSlider::LookSlider(CameraManager& camera, const QString& title, Field field, Range range, Display display,
                       QWidget* parent)
    : QWidget(parent), camera_(camera), field_(field), display_(std::move(display)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  block_ = new SliderBlock(title, range.lowerBound, range.upperBound, this);
  column->addWidget(block_);
  connect(block_, &SliderBlock::edited, this, [this](double value) {
    VideoAdjustments edited = camera_.adjustments();
    // Only this field changes, and the others keep whatever the manager held at the moment of the
    // edit.
    edited.*field_ = value;
    camera_.setAdjustments(edited);
  });
  connect(&camera_, &CameraManager::adjustmentsChanged, this, &LookSlider::refresh);
  refresh();
}

QString LookSlider::valueText() const { return display_(camera_.adjustments().*field_); }

void LookSlider::refresh() {
  const double value = camera_.adjustments().*field_;
  block_->setValue(value, display_(value));
}

LookSlider::Display LookSlider::format(const char* printfFormat) {
  // The format pointer is captured, not copied, so it must outlive the display function; string
  // literals do.
  return [printfFormat](double value) { return PanelFormat::number(printfFormat, value); };
}

LookSlider::Display LookSlider::wholePercent() {
  return [](double value) { return PanelFormat::percent(value); };
}

LookSlider::Display LookSlider::wholeKelvin() {
  // 6543.9 shows as "6543K", cut toward zero.
  return [](double value) { return QString::number(PanelFormat::wholeNumber(value)) + QLatin1Char('K'); };
}

LookSlider* lookSlider(CameraManager& camera, const QString& title, LookSlider::Field field, LookSlider::Range range,
                       LookSlider::Display display) {
  return new LookSlider(camera, title, field, range, std::move(display));
}

}  // namespace orvella
