#pragma once
// A slider block: a label row (the title in the caption font, a flexible space, the value text in
// the caption font with even-width digits in the secondary style) above a continuous mini slider.
// The owner formats the value text; edited() reports the user's moves. To assistive technologies
// the slider is named by the title and described by the value text.
//
// Main thread only.
#include <QWidget>

class QLabel;

namespace orvella {

class ValueSlider;

class SliderBlock final : public QWidget {
  Q_OBJECT

 public:
  SliderBlock(const QString& title, double minimum, double maximum, QWidget* parent = nullptr);

  // Shows `value` on the slider and `valueText` at the row's end.
  void setValue(double value, const QString& valueText);
  void setTitle(const QString& title);

  QLabel* titleLabel() const { return title_; }
  QLabel* valueLabel() const { return value_; }
  ValueSlider* slider() const { return slider_; }

 signals:
  void edited(double value);

 private:
  QLabel* title_;
  QLabel* value_;
  ValueSlider* slider_;
};

}  // namespace orvella
