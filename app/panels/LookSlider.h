#pragma once
// A slider row bound to one Double field of the camera manager's adjustments: the title, the
// field's value through the row's display function, and a continuous mini slider. Each move of
// the slider assigns the whole adjustments value back with that one field changed, so the
// manager's reaction (pipeline copy, stored setting) runs once per move. The row follows every
// change of the adjustments, whoever made it.
//
//   lookSlider(camera, tr("Contrast"), &VideoAdjustments::contrast, {0.7, 1.3}, LookSlider::format("%.2f"));
//
// Main thread only.
#include <QWidget>

#include <functional>

#include "app/video/VideoAdjustments.h"

namespace orvella {

class CameraManager;
class SliderBlock;

class LookSlider final : public QWidget {
  Q_OBJECT

 public:
  using Field = double VideoAdjustments::*;
  using Display = std::function<QString(double)>;
  struct Range {
    double lowerBound;
    double upperBound;
  };

  LookSlider(CameraManager& camera, const QString& title, Field field, Range range, Display display,
             QWidget* parent = nullptr);

  SliderBlock* block() const { return block_; }
  // The text the row shows for the field's current value.
  QString valueText() const;

  // Display functions: a C-style format with one double argument, the whole percent ("60%"),
  // and whole kelvin ("6500K"), each cut toward zero where whole.
  static Display format(const char* printfFormat);
  static Display wholePercent();
  static Display wholeKelvin();

 private:
  void refresh();

  CameraManager& camera_;
  const Field field_;
  const Display display_;
  SliderBlock* block_;
};

// The slider row of the look and background cards.
LookSlider* lookSlider(CameraManager& camera, const QString& title, LookSlider::Field field, LookSlider::Range range,
                       LookSlider::Display display);

}  // namespace orvella
